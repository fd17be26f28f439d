#include "backend/server/exact_doubles.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "backend/server/xml_tags.hpp"
#include "core/pytext.hpp"

namespace quvenor::server {

namespace {

constexpr auto npos = std::string_view::npos;

// The text strtod reads as exactly `x`: the significand as a hexadecimal integer and a binary
// exponent, or the words inf and nan.
std::string exact_text(double x) {
    if (std::isnan(x)) return "nan";
    const std::string sign = std::signbit(x) ? "-" : "";
    if (std::isinf(x)) return sign + "inf";
    if (x == 0.0) return sign + "0x0p0";
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);  // in [0.5, 1)
    // 53 bits hold every significand, subnormal ones included, as a whole number.
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    char text[40];
    std::snprintf(text, sizeof text, "0x%llxp%d", static_cast<unsigned long long>(significand), exponent - 53);
    return sign + text;
}

}  // namespace

std::string exact_doubles(std::string_view call_xml) {
    const std::string_view xml = call_xml;
    std::string out;
    out.reserve(xml.size());
    std::size_t copied = 0;  // xml[0, copied) is in out
    const bool read = for_each_tag(xml, [&](std::string_view tag, std::size_t at) {
        if (!names(tag, "double") || tag.ends_with('/')) return at;
        const std::size_t next = xml.find('<', at);
        if (next == npos || !end_tag_at(xml, next, "double")) return at;
        const std::string_view text = xml.substr(at, next - at);
        double value = 0.0;
        // A character reference would need the XML reader's decoding; such a text stays.
        if (text.find('&') != npos || !core::py::try_parse_float(text, value)) return at;
        out.append(xml.substr(copied, at - copied));
        out += exact_text(value);
        copied = next;
        return next;
    });
    if (!read) return std::string(call_xml);
    out.append(xml.substr(copied));
    return out;
}

}  // namespace quvenor::server
