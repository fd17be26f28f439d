// The logging routines of the compute commands: the one-time log set-up that every command
// requests, a console handler scoped to one command's run, a line on the command's error stream,
// and the place and trace of a failure being handled.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "core/log.hpp"

namespace quvenor::core::logme {

// The level name the compute commands log at: ZMKDEBUG in upper case, "ERROR" when it is unset.
// Read once, on first use.
const std::string& LOGLEVEL();

// The compute-command log set-up: the root logger's one-time basic set-up at LOGLEVEL, one handler
// on the standard error of process start, records as "LEVEL:name:message". Changes nothing (and
// checks nothing) once the root logger has a handler, as in quvenor, whose own set-up comes first.
// Otherwise a LOGLEVEL that names no level is a ValueError ("Unknown level: 'X'").
void set_up();

// A console handler on the root logger for the life of one command's run: removed again when the
// scope ends, so a long-lived backend never writes a record into the stream of an ended job.
class Scope {
public:
    explicit Scope(std::shared_ptr<log::Handler> handler);
    ~Scope();
    Scope(Scope&& other) noexcept;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Scope& operator=(Scope&&) = delete;

private:
    std::shared_ptr<log::Handler> handler_;
};

// Makes the compute-command set-up request (the root logger then has a handler, so a further
// request for `logfile` would change nothing and the file is never opened), then adds a handler
// that writes each record's bare message to `io.err`: at INFO and above when `verbose`, at ERROR
// and above otherwise. The handler stays until the returned scope ends.
[[nodiscard]] Scope logme(bool verbose, const std::optional<std::string>& logfile, commands::JobIO& io);

// `text` and a line end on `io.err` in one write; also while logging is switched off.
void eprint(commands::JobIO& io, std::string_view text);

// Called in a catch block: logs at INFO through the root logger where the failure was caught and
// why, `EXCEPTION in (<file>, line <n> ""): <text>` (no source text is at hand at run time), and
// "Traceback:" followed on the next lines by the trace in Python's layout, from the catch site to
// the failure's kind and text.
void print_exception(const std::exception& error, std::source_location where = std::source_location::current());

}  // namespace quvenor::core::logme
