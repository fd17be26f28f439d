// Keeps the records of one logger ("reporting.reporting" unless named) while it lives, as
// "LEVEL:message" lines.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/log.hpp"

namespace quvenor::reporting::testing {

class LogCapture {
public:
    explicit LogCapture(std::string_view name = "reporting.reporting")
        : logger_(core::log::get_logger(name)), level_(logger_.level()) {
        handler_->set_formatter(core::log::Formatter("%(levelname)s:%(message)s"));
        logger_.set_level(core::log::DEBUG);
        logger_.add_handler(handler_);
    }
    ~LogCapture() {
        logger_.remove_handler(handler_);
        logger_.set_level(level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every record so far, one line each; take() also forgets them.
    const std::string& text() const { return text_; }
    std::string take() { return std::exchange(text_, {}); }

private:
    core::log::Logger& logger_;
    int level_;
    std::string text_;
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view s) { text_ += s; });
};

}  // namespace quvenor::reporting::testing
