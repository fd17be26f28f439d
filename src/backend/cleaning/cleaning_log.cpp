/*
 * Reads the requested level from the environment once and sets up the logger on first use, keeping
 * both in function-local statics, so later changes to the variable have no effect.
 */
#include "backend/cleaning/cleaning_log.hpp"

#include <cstdlib>

namespace quvenor::cleaning {
namespace {

std::string requested_level() {
    const char* value = std::getenv("ZMKDEBUG");
    std::string level = value != nullptr ? value : "ERROR";
    // Changes ASCII letters only, independent of the locale: "debug" becomes "DEBUG".
    for (char& c : level)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return level;
}

core::log::Logger& set_up() {
    core::log::BasicConfig config;
    config.level = LOGLEVEL();
    core::log::basic_config(config);
    return core::log::get_logger("ostrelle.cleaning");
}

}  // namespace

const std::string& LOGLEVEL() {
    static const std::string level = requested_level();
    return level;
}

core::log::Logger& logger() {
    static core::log::Logger& instance = set_up();
    return instance;
}

}  // namespace quvenor::cleaning
