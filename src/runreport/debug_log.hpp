// The front end's debug log: configured once from ZMKDEBUG, before anything else runs.
#pragma once

#include <string_view>

#include "core/log.hpp"

namespace quvenor::runreport {

inline constexpr std::string_view CONFIGURATION_ERROR =
    "Error configuring python logger. Likely ZMKDEBUG not 'DEBUG, INFO, WARNING, ERROR, CRITICAL, NONE'. "
    "Exiting.";

// The message module's logger, "log".
core::log::Logger& logger();

// Reads ZMKDEBUG. Unset: logging is switched off for the whole process, loggers created later and
// handlers added later included. Exactly DEBUG, INFO, WARNING, ERROR or CRITICAL: the root logger
// writes records of that level and above to the standard error of process start in the front
// end's format. Any other value: prints CONFIGURATION_ERROR and a line end on standard output and
// throws ExitRequest(69). Runs first thing in the program, so that its set-up is the one in force.
void set_up_debug_log();

}  // namespace quvenor::runreport
