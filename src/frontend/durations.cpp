#include "frontend/durations.hpp"

#include "core/pytext.hpp"

namespace quvenor::frontend::durations {

std::string secondsToStr(double elapsed) {
    const std::string span = core::py::timedelta_text(elapsed);
    const auto second_colon = span.find(':', span.find(':') + 1);
    return span.substr(0, second_colon) + ":" + span.substr(second_colon + 1, 5);
}

}  // namespace quvenor::frontend::durations
