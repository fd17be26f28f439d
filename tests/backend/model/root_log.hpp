// Collects what the root logger writes during a test, in the compute commands' record format.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/log.hpp"

namespace quvenor::testing {

// Captures root logger output in text() while the object lives: the constructor sets the level and
// adds a handler, and the destructor removes that handler and restores the level read beforehand.
class RootLog {
public:
    explicit RootLog(int level = core::log::INFO) : old_level_(core::log::root().level()) {
        handler_->set_formatter(core::log::Formatter(core::log::BASIC_FORMAT));
        core::log::root().set_level(level);
        core::log::root().add_handler(handler_);
    }
    ~RootLog() {
        core::log::root().remove_handler(handler_);
        core::log::root().set_level(old_level_);
    }
    RootLog(const RootLog&) = delete;
    RootLog& operator=(const RootLog&) = delete;

    const std::string& text() const { return text_; }

private:
    std::string text_;
    // The callback holds `this`, so the object must stay at one address until the destructor
    // detaches the handler.
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view s) { text_ += s; });
    int old_level_;
};

}  // namespace quvenor::testing
