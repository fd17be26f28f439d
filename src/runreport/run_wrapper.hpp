// The run wrapper: every run, however it ends, records its times and a closing message, prints
// the messages section and writes the run report to its JSON target.
#pragma once

#include <functional>
#include <string_view>

namespace quvenor::runreport {

inline constexpr std::string_view EXITING = "quvenor exiting";
inline constexpr std::string_view ABNORMAL_EXIT = "abnormal exit";

// Records `start_time` and runs `func`. An ending by ExitRequest(S) adds the closing message
// ("INFO", EXITING, S); by Interrupted ("INFO", EXITING, 0); by anything else ("INFO",
// ABNORMAL_EXIT, 99), with exit_code 99 and the failure logged at ERROR. Then, however `func`
// ended: `end_time`, the messages section, and the run report as JSON (indent 2, no final line
// end) to the JSON target: after the section on a stream, or into the file, replaced whole (a
// failure there prints "Error writing json output <text>" on standard output). Afterwards the
// ending of `func` leaves the wrapper unchanged, unless a closing step failed: that failure
// leaves in its place.
void run_wrapped(const std::function<void()>& func);

}  // namespace quvenor::runreport
