// Duration texts of the front end.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace quvenor::frontend::durations {

// Seconds as H:MM:SS, with hundredths (cut, not rounded) when the span has microseconds, and
// "N day(s), " in front from one day on.
std::string secondsToStr(double elapsed);

// The local wall-clock time now, to the whole second (a naive local date-time).
std::tm local_now();

// The span from `then_time` to `now_time` in pieces of years (365 days), months (30 days), days,
// hours, minutes and seconds, such as "1d 2h 6m 31s"; "< 1s" below one second, negative spans
// included. The spans are differences of the readings as written, not of instants, so a change of
// clock time between them does not count. The pieces go to the debug log as a list; a missing
// reading gives a warning record and "--------".
std::string formatDurationExact(const std::optional<std::tm>& now_time, const std::optional<std::tm>& then_time);

}  // namespace quvenor::frontend::durations
