// The debug log, built like Python's logging: named loggers in a dotted hierarchy, numeric levels
// with Python's names, handlers with their own levels, %-style record formats, a one-time basic
// set-up of the root logger and a process-wide switch that silences every logger. Thread-safe:
// records are written one at a time.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quvenor::core::log {

inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// "DEBUG", "INFO", ... "NOTSET" for the named levels, "Level N" for the others.
std::string level_name(int level);
// The level of a name as logging accepts it (exact upper case; WARN and FATAL included).
std::optional<int> level_number(std::string_view name);

// logging's default record format: level name, logger name and message joined by colons.
inline constexpr const char* BASIC_FORMAT = "%(levelname)s:%(name)s:%(message)s";
// The front end's record format and its date format: local time to the second, the base name of
// the logging call's source file, the process id, the level name and the message.
inline constexpr const char* FRONT_END_FORMAT = "%(asctime)s %(filename)s %(process)d %(levelname)s %(message)s";
inline constexpr const char* FRONT_END_DATEFMT = "%Y-%m-%d %H:%M:%S";

// One log event.
struct Record {
    std::string name;      // the logger's name ("root" for the root logger)
    int level = NOTSET;
    std::string message;   // written unchanged
    std::string pathname;  // source file of the call
    int lineno = 0;
    std::string func_name;
    std::chrono::system_clock::time_point created;
    int process = 0;
    std::string exc_text;  // an attached failure, written on the lines after the message
};

// A %-style record format with the fields asctime, created, filename, funcName, levelname,
// levelno, lineno, module, msecs, message, name, pathname and process, each with optional
// flags (-, +, blank, 0), width and precision and the conversion s, d, i or f; "%%" is a
// percent sign. asctime is the local time by strftime's `datefmt`, by default
// "%Y-%m-%d %H:%M:%S" followed by "," and the milliseconds. An invalid format is a ValueError.
class Formatter {
public:
    explicit Formatter(std::string_view fmt = "%(message)s", std::string datefmt = "");
    // The record's text without a line end; an attached failure follows on the next lines.
    std::string format(const Record& record) const;

    struct Field;  // one parsed %(key) conversion

private:
    std::vector<std::variant<std::string, std::shared_ptr<const Field>>> parts_;
    std::string datefmt_;
    bool uses_time_ = false;
};

// Writes formatted records through a writer function, at or above its own level.
class Handler {
public:
    using Writer = std::function<void(std::string_view text)>;

    explicit Handler(Writer writer);
    // A handler writing to a file descriptor that the caller keeps open.
    static std::shared_ptr<Handler> to_fd(int fd);

    void set_level(int level);
    int level() const;
    // Without a formatter of its own a handler writes the bare message.
    void set_formatter(Formatter formatter);

    // Writes the record with a line end, in one call of the writer, when its level is reached.
    // A failing writer never fails the caller.
    void handle(const Record& record);

private:
    Writer writer_;
    Formatter formatter_;
    int level_ = NOTSET;
};

class Logger {
public:
    const std::string& name() const noexcept { return name_; }

    void set_level(int level);
    int level() const;
    // The first level set on this logger or its ancestors; the root's when none is.
    int effective_level() const;
    bool is_enabled_for(int level) const;

    void add_handler(std::shared_ptr<Handler> handler);
    void remove_handler(const std::shared_ptr<Handler>& handler);
    std::vector<std::shared_ptr<Handler>> handlers() const;

    // Writes `message` unchanged to the handlers of this logger and of its ancestors.
    void log(int level, std::string_view message,
             std::source_location where = std::source_location::current());
    // The same with a failure attached: the line "Kind: text" follows the message line.
    void log(int level, std::string_view message, const std::exception& failure,
             std::source_location where = std::source_location::current());
    // The same for anything caught (see core::describe); a null `failure` attaches nothing.
    void log(int level, std::string_view message, const std::exception_ptr& failure,
             std::source_location where = std::source_location::current());
    void debug(std::string_view message, std::source_location where = std::source_location::current()) {
        log(DEBUG, message, where);
    }
    void info(std::string_view message, std::source_location where = std::source_location::current()) {
        log(INFO, message, where);
    }
    void warning(std::string_view message, std::source_location where = std::source_location::current()) {
        log(WARNING, message, where);
    }
    void error(std::string_view message, std::source_location where = std::source_location::current()) {
        log(ERROR, message, where);
    }
    void critical(std::string_view message, std::source_location where = std::source_location::current()) {
        log(CRITICAL, message, where);
    }

private:
    friend Logger& get_logger(std::string_view name);
    Logger(std::string name, int level) : name_(std::move(name)), level_(level) {}
    void emit(int level, std::string_view message, std::string exc_text, const std::source_location& where);
    // Sends a record to the handlers of this logger and its ancestors, or to the records the
    // calling thread holds.
    void dispatch(Record record) const;
    friend class HeldRecords;

    std::string name_;
    int level_;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

// Records held back. While a Holding of it lives on a thread, the records that thread's loggers
// write are kept here, in order, instead of reaching their handlers; write() later sends them on
// as though they were written then (their creation times stay). Work run beside other work on a
// thread of its own thus writes its records after the other work's. Records of the threads that
// the holding thread starts are not held.
class HeldRecords {
public:
    class Holding {
    public:
        explicit Holding(HeldRecords& store) noexcept;
        ~Holding();
        Holding(const Holding&) = delete;
        Holding& operator=(const Holding&) = delete;

    private:
        HeldRecords* saved_;
    };

    // Writes the held records in the order they were made (held again when the calling thread
    // holds records itself) and empties the store. Call it once no Holding of it is left.
    void write();
    // The records held so far, moved into a store of their own; this store goes on holding.
    HeldRecords take();

private:
    friend class Logger;
    std::vector<std::pair<const Logger*, Record>> records_;
};

// The logger of a dotted name, created on first use and kept for the life of the process;
// "" and "root" give the root logger, whose level starts at WARNING.
Logger& get_logger(std::string_view name);
Logger& root();
// Names of every logger created so far, the root excluded, sorted.
std::vector<std::string> logger_names();

// The bare name of the function of a call site: "run" for "int quvenor::backend::run(int)".
std::string function_name(const std::source_location& where);

// Silences every record at or below `level`, in every logger, those created later included;
// disable(NOTSET) lifts the switch.
void disable(int level = CRITICAL);

// The standard error of process start: a duplicate of descriptor 2 taken when the program
// loaded, so that a later redirection of descriptor 2 does not move the log (-1 when descriptor
// 2 was closed).
int startup_stderr();

struct BasicConfig {
    std::string format = BASIC_FORMAT;
    std::string datefmt;
    std::optional<std::string> level;  // a level name
    int fd = -1;                       // -1: the standard error of process start
};
// logging.basicConfig: when the root logger has no handler, adds one writing to `fd` in the
// given format and sets the root level; otherwise changes nothing and returns false. An unknown
// level name is a ValueError ("Unknown level: 'x'") and configures nothing.
bool basic_config(const BasicConfig& config);

}  // namespace quvenor::core::log
