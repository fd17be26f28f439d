#include "backend/jobs/version.hpp"

#include <vector>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::jobs {

const std::string& ABOUT() {
    static const std::string banner = "Ostrelle(tm) Backend v" + core::py::float_repr(VERSION);
    return banner;
}

VersionTriple totriple(const core::Value& versionasfloat) {
    // The number's shortest text; its major and minor parts are the first two pieces at the dots.
    const std::string text = versionasfloat.is_str() ? versionasfloat.as_str() : core::py::str(versionasfloat);
    const auto dot = text.find('.');
    if (dot == std::string::npos) throw core::IndexError("list index out of range");
    const std::string major = text.substr(0, dot);
    const std::string minor = text.substr(dot + 1, text.find('.', dot + 1) - dot - 1);
    const std::int64_t first = core::py::parse_int(major);
    if (minor.empty()) throw core::IndexError("string index out of range");
    // The minor part's first digit, then the rest of it as the third number.
    const std::string head = core::utf8::slice(minor, 0, 1);
    const std::int64_t second = core::py::parse_int(head);
    const std::int64_t third = core::utf8::length(minor) < 2 ? 0 : core::py::parse_int(minor.substr(head.size()));
    return {first, second, third};
}

double tofloat(const core::Value& versionastriple) {
    const core::List& items = versionastriple.as_list();
    if (items.size() < 3) throw core::IndexError(std::string(versionastriple.type_name()) + " index out of range");
    return items[0].as_float() + items[1].as_float() / 10.0 + items[2].as_float() / 100.0;
}

int backendversion(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << core::py::float_repr(VERSION) << '\n';
    return 0;
}

}  // namespace quvenor::jobs
