#include "backend/meters/validation_runs.hpp"

#include "backend/meters/python_child.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

namespace {

// The last line of `text` that holds more than white space; empty when there is none.
std::string_view last_nonblank_line(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = text.substr(start, end - start);
        if (!core::py::strip(line).empty()) return line;
        if (start == 0) break;
        end = start - 1;
    }
    return {};
}

}  // namespace

core::Value parse_validation_report(std::string_view output) {
    try {
        return core::json::parse(output);
    } catch (const core::ValueError&) {
        const std::string_view line = last_nonblank_line(output);
        if (line.empty() || line.size() == output.size()) throw;
        try {
            return core::json::parse(line);
        } catch (const core::ValueError&) {
        }
        throw;
    }
}

ValidationRun::ValidationRun(const std::string& predictor, const std::string& table, const std::string& folder)
    : run_({absolute_path(predictor), absolute_path(table), "-validate", "-headerless", "-cleanfile", "-json"},
           folder) {}

core::Value ValidationRun::report(core::commands::JobIO& io) {
    // The exit status is not examined: a report printed before a failing end is accepted.
    return parse_validation_report(run_.finish(io).out);
}

}  // namespace quvenor::meters
