// How a step of the driver stops the run: the critical message with the status as its level (and
// the failure, when there is one), then the request to end the run with that status.
#pragma once

#include <string_view>

#include "core/errors.hpp"
#include "runreport/messages.hpp"
#include "runreport/run_report.hpp"

namespace quvenor::frontend::driver {

[[noreturn]] inline void stop(int status, std::string_view text, const runreport::Attached& failure = {}) {
    runreport::critical(status, text, failure);
    throw core::ExitRequest{status};
}

}  // namespace quvenor::frontend::driver
