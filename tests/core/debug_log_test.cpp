/*
 * Checks that disable() also silences loggers and handlers set up after the call, and that
 * disable(NOTSET) lets records through again.
 */
#include <gtest/gtest.h>

#include "core/log.hpp"

namespace quvenor::core::log {
namespace {

TEST(DebugLog, TheSwitchCoversHandlersAndLoggersAddedLater) {
    disable(CRITICAL);
    std::string text;
    auto handler = std::make_shared<Handler>([&text](std::string_view s) { text += s; });
    root().add_handler(handler);
    Logger& later = get_logger("debuglog.created.later");
    later.set_level(DEBUG);
    later.add_handler(handler);
    root().critical("silenced");
    later.critical("silenced too");
    disable(NOTSET);
    later.critical("written");
    root().remove_handler(handler);
    later.remove_handler(handler);
    // One record gives two lines: the handler hangs on both the logger and the root, which the
    // record reaches too.
    EXPECT_EQ(text, "written\nwritten\n");
}

}  // namespace
}  // namespace quvenor::core::log
