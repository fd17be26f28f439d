// Whether the run asks the backend for its JSON answers.
#pragma once

#include "frontend/args_report.hpp"

namespace quvenor::frontend::driver {

// The truth of the -json setting as the set-up leaves it (always true once the JSON target has been
// handed over): a given, non-empty text.
inline bool json_wanted(const options::ReportOptions& REPORT) {
    return REPORT.json.has_value() && !REPORT.json->empty();
}

}  // namespace quvenor::frontend::driver
