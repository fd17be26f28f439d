/*
 * Keeps the logger and the empty descriptions in function-local statics, set up on first call, and
 * logs the template folder once per process, even when the engine is rebuilt.
 */
#include "reporting/setup.hpp"

#include <mutex>

#include "reporting/template_loader.hpp"

namespace quvenor::reporting {

core::log::Logger& logger() {
    static core::log::Logger& log = core::log::get_logger("reporting.reporting");
    return log;
}

void announce_template_dir() {
    static std::once_flag once;
    std::call_once(once, [] { logger().debug("reporting template_dir=" + template_dir()); });
}

const core::Dict& parameterDescriptions() {
    static const core::Dict descriptions;
    return descriptions;
}

}  // namespace quvenor::reporting
