// The message interface: notes, warnings, errors and critical conditions with an exit status, each
// recorded in the run report, counted in the session and written to the debug log; and report(),
// which writes to the debug log only. Main thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "runreport/run_report.hpp"

namespace quvenor::runreport {

// A NOTE message (level 0), a DEBUG record, `notes` raised by 1 and `msg` added to the session's
// messages. An attached failure follows the record as its "Kind: text" line.
void note(std::string_view msg, const Attached& exc = {});
// The same as a WARNING message and record, raising `warnings`.
void warning(std::string_view msg, const Attached& exc = {});
// The same as an ERROR message and record, raising `errors`.
void error(std::string_view msg, const Attached& exc = {});
// A CRITICAL message with `level` as its level, a CRITICAL record, the session's `exit_code` set to
// `level`, `errors` raised by 1 and `msg` added to the session's messages. Ends nothing: the caller
// decides whether the run stops.
void critical(std::int64_t level, std::string_view msg, const Attached& exc = {});
// A DEBUG record of `msg`; the run report is not touched. `verbose_level` has no effect.
void report(std::string_view msg, int verbose_level = 0);

}  // namespace quvenor::runreport
