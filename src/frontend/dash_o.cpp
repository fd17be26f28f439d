#include "frontend/dash_o.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_table.hpp"
#include "runreport/messages.hpp"

QUVENOR_EXIT_STATUSES(FAVOURED_LABEL_NOT_A_CLASS)

namespace quvenor::frontend {

namespace {

// The mapping -O is looked up in: the cleaner's when it has an entry, else the -cm text read as
// JSON with single quotes taken as double quotes, else none (None).
core::Value chosen_mapping(const options::TableOptions& TABLE, const core::Value& remapping) {
    if (remapping.is_dict() && !remapping.as_dict().empty()) return remapping;
    if (TABLE.classmapping == "{}") return core::Value();
    std::string text = TABLE.classmapping;
    for (char& c : text) {
        if (c == '\'') c = '"';
    }
    return core::json::parse(text);
}

// A label that Python's float() reads as a finite number becomes int() of it: its value, when
// that fits an integer, and its exact decimal text. Any other label stays as it is.
struct Label {
    core::Value value;
    std::string key;
};

Label normalised(const core::Value& optimize) {
    if (!optimize.is_str()) return {optimize, core::py::str(optimize)};
    double x = 0;
    if (!core::py::try_parse_float(optimize.as_str(), x) || !std::isfinite(x)) return {optimize, optimize.as_str()};
    const double whole = std::trunc(x) + 0.0;  // int(-0.5) is 0, not -0
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    if (whole >= -LIMIT && whole < LIMIT) return {core::Value(static_cast<std::int64_t>(whole)), digits};
    return {core::Value(std::string(digits)), digits};
}

std::int64_t class_id(const core::Value& id) {
    if (id.is_float()) return static_cast<std::int64_t>(std::trunc(id.as_float()));
    if (id.is_str()) return core::py::parse_int(id.as_str());
    return id.as_int();
}

}  // namespace

void parse_dash_O(const options::TableOptions& TABLE, options::BuildOptions& BUILD,
                  const core::Value& remapping) {
    if (BUILD.optimize.is_str() && BUILD.optimize.as_str() == "all") {
        BUILD.optimize = core::Value(-1);
        return;
    }
    // The mapping to look in, and the label normalised: a number becomes its integer part.
    const core::Value mapping = chosen_mapping(TABLE, remapping);
    const Label label = normalised(BUILD.optimize);
    BUILD.optimize = label.value;
    // Without a mapping the normalised label stands; with one it becomes the label's class id.
    if (mapping.is_none()) return;
    if (!mapping.is_dict()) throw core::TypeError("the class mapping is not a mapping: " + core::py::repr(mapping));
    core::List keys;
    for (const auto& [key, id] : mapping.as_dict()) {
        if (core::py::str(key) == label.key) {
            BUILD.optimize = core::Value(class_id(id));
            return;
        }
        keys.push_back(key);
    }
    runreport::critical(core::exit_status::FAVOURED_LABEL_NOT_A_CLASS,
                        "Error: -O received a label " + label.key +
                            " that is not found in the mappings keys dict_keys(" + core::py::repr(core::Value(keys)) +
                            ")");
    throw core::ExitRequest{core::exit_status::FAVOURED_LABEL_NOT_A_CLASS};
}

}  // namespace quvenor::frontend
