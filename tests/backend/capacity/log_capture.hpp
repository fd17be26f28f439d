// Collects the messages of the root logger at INFO and above while it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace quvenor::capacity::testing {

// The constructor saves the root logger's level, lowers or raises it to INFO and attaches a
// handler that appends to lines_. The destructor detaches the handler before restoring the level,
// so no later message can reach a destroyed object.
class LogCapture {
public:
    LogCapture()
        : handler_(std::make_shared<core::log::Handler>([this](std::string_view text) {
              lines_.emplace_back(text.substr(0, text.size() - 1));  // without its line end
          })),
          level_(core::log::root().level()) {
        core::log::root().set_level(core::log::INFO);
        core::log::root().add_handler(handler_);
    }
    ~LogCapture() {
        core::log::root().remove_handler(handler_);
        core::log::root().set_level(level_);
    }
    // The handler's lambda holds this, so a copy would share a handler that still writes into the
    // first object's lines_.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& line : lines_) n += line.starts_with(prefix);
        return n;
    }

private:
    std::vector<std::string> lines_;
    std::shared_ptr<core::log::Handler> handler_;
    int level_;
};

}  // namespace quvenor::capacity::testing
