#include "runreport/debug_log.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "core/errors.hpp"
#include "core/exit_status.hpp"

QUVENOR_EXIT_STATUSES(BAD_DEBUG_LEVEL)

namespace quvenor::runreport {

namespace log = core::log;

log::Logger& logger() { return log::get_logger("log"); }

void set_up_debug_log() {
    const char* value = std::getenv("ZMKDEBUG");
    // ZMKDEBUG not set: logging off for good, every logger registered so far raised above CRITICAL.
    if (value == nullptr) {
        logger();  // registered now, so that it is among the loggers raised above CRITICAL
        log::disable(log::CRITICAL);
        for (const auto& name : log::logger_names()) log::get_logger(name).set_level(log::CRITICAL + 1);
        return;
    }
    std::string level = value;
    // A value that names no level ends the process with status 69.
    if (level != "DEBUG" && level != "INFO" && level != "WARNING" && level != "ERROR" && level != "CRITICAL") {
        std::cout << CONFIGURATION_ERROR << std::endl;
        throw core::ExitRequest{core::exit_status::BAD_DEBUG_LEVEL};
    }
    // ZMKDEBUG names a level: one output for the whole process, in the front end's format.
    log::BasicConfig config;
    config.format = log::FRONT_END_FORMAT;
    config.datefmt = log::FRONT_END_DATEFMT;
    config.level = level;
    log::basic_config(config);
}

}  // namespace quvenor::runreport
