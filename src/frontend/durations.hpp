// Duration texts of the front end.
#pragma once

#include <string>

namespace quvenor::frontend::durations {

// Seconds as H:MM:SS, with hundredths (cut, not rounded) when the span has microseconds, and
// "N day(s), " in front from one day on.
std::string secondsToStr(double elapsed);

}  // namespace quvenor::frontend::durations
