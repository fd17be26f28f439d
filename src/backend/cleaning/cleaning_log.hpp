// The cleaning module's debug log: its requested level and its named logger.
#pragma once

#include <string>

#include "core/log.hpp"

namespace quvenor::cleaning {

// The level name the debug log was asked for: ZMKDEBUG in upper case, "ERROR" when unset.
const std::string& LOGLEVEL();

// The logger "ostrelle.cleaning". The first call makes the module's one-time set-up request:
// a basic configuration of the root logger at LOGLEVEL on standard error, which changes nothing
// when the root logger already has a handler (as it has in quvenor). With an unconfigured root,
// a LOGLEVEL that names no level is a ValueError, and the request is made again on the next call.
core::log::Logger& logger();

}  // namespace quvenor::cleaning
