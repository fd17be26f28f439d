/*
 * Connects a command's run to the root logger and to its own error stream. The level name is read
 * from the environment once and handed to the one-time root set-up, which logme() requests before
 * it adds a console handler. The returned Scope takes that handler off again, while eprint
 * bypasses the logger.
 */
#include "core/logme.hpp"

#include <cstdlib>

#include "core/errors.hpp"

namespace quvenor::core::logme {

const std::string& LOGLEVEL() {
    static const std::string level = [] {
        const char* value = std::getenv("ZMKDEBUG");
        std::string name = value != nullptr ? value : "ERROR";
        // Only ASCII letters change, whatever the locale: "debug" becomes "DEBUG".
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return name;
    }();
    return level;
}

void set_up() {
    log::BasicConfig config;
    config.level = LOGLEVEL();
    log::basic_config(config);
}

Scope::Scope(std::shared_ptr<log::Handler> handler) : handler_(std::move(handler)) {
    log::root().add_handler(handler_);
}

Scope::~Scope() {
    if (handler_) log::root().remove_handler(handler_);
}

// The moved-from scope is left with a null handler, so its destructor removes nothing.
Scope::Scope(Scope&& other) noexcept : handler_(std::move(other.handler_)) {}

// The log file is never opened: the set-up request below has always taken effect before.
Scope logme(bool verbose, [[maybe_unused]] const std::optional<std::string>& logfile, commands::JobIO& io) {
    // Must come before add_handler: with a handler already on the root, the basic set-up would do
    // nothing.
    set_up();
    // The writer keeps this pointer, so `io` must outlive the returned scope.
    std::ostream* err = &io.err;
    auto handler = std::make_shared<log::Handler>([err](std::string_view text) {
        err->write(text.data(), static_cast<std::streamsize>(text.size()));
        err->flush();
    });
    handler->set_level(verbose ? log::INFO : log::ERROR);
    return Scope(std::move(handler));
}

void eprint(commands::JobIO& io, std::string_view text) {
    std::string line(text);
    line += '\n';
    io.err.write(line.data(), static_cast<std::streamsize>(line.size()));
    io.err.flush();
}

void print_exception(const std::exception& error, std::source_location where) {
    log::Logger& root = log::root();
    if (!root.is_enabled_for(log::INFO)) return;
    ErrorInfo info = describe(error);
    std::string file = where.file_name();
    std::string line = std::to_string(where.line());
    root.info("EXCEPTION in (" + file + ", line " + line + " \"\"): " + info.message);
    root.info("Traceback:\nTraceback (most recent call last):\n  File \"" + file + "\", line " + line + ", in " +
              log::function_name(where) + "\n" + error_line(info) + "\n");
}

}  // namespace quvenor::core::logme
