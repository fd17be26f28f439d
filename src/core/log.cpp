/*
 * Logging with named loggers, levels and handlers after the model of Python's logging module. A
 * call to log() that passes the level test becomes a Record in emit(), and dispatch() gives it to
 * the handlers of the logger and of its ancestors by dotted name; a handler formats it and passes
 * the line to its writer. While a thread has a Holding in place, dispatch() stores its records in
 * a HeldRecords instead, and write() sends them on later. One recursive mutex guards the loggers,
 * their levels and handlers, and is held while a line is written.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::log {

// One parsed %(key)... conversion.
struct Formatter::Field {
    enum class Key { asctime, created, filename, funcName, levelname, levelno, lineno, module, msecs,
                     message, name, pathname, process };
    Key key;
    std::string flags;
    // -1 means not given, apart from an explicit 0: "%(message).0s" has precision 0 and prints
    // nothing of the message.
    int width = -1;
    int precision = -1;
    char conversion = 's';
};

namespace {

using Key = Formatter::Field::Key;

struct State {
    // Recursive because locked calls nest: basic_config() holds it while it calls root() and
    // add_handler(), and dispatch() while it calls handle().
    std::recursive_mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    Logger* root = nullptr;
};

// Never destroyed, so that code running at exit may still log.
State& state() {
    static State* s = new State;
    return *s;
}

std::atomic<int> g_disabled{NOTSET};

// Makes the copy of descriptor 2 while the program loads, before main() can point that descriptor
// elsewhere.
[[maybe_unused]] const int g_stderr_at_load = startup_stderr();

const std::map<std::string_view, Key>& field_keys() {
    static const std::map<std::string_view, Key> keys = {
        {"asctime", Key::asctime},     {"created", Key::created},   {"filename", Key::filename},
        {"funcName", Key::funcName},   {"levelname", Key::levelname}, {"levelno", Key::levelno},
        {"lineno", Key::lineno},       {"module", Key::module},     {"msecs", Key::msecs},
        {"message", Key::message},     {"name", Key::name},         {"pathname", Key::pathname},
        {"process", Key::process}};
    return keys;
}

[[noreturn]] void invalid_format(std::string_view fmt) {
    throw ValueError("Invalid format " + py::repr_str(fmt) + " for '%' style");
}

// Reads the key in parentheses, flags, width, precision and conversion, and leaves i just past
// them. "(levelname)-8s" gives flags "-", width 8 and conversion 's'. Bad fields throw here, when
// the formatter is made, and not when a record is written.
std::shared_ptr<const Formatter::Field> parse_field(std::string_view fmt, std::size_t& i) {
    // fmt[i] is the '(' after a '%'.
    std::size_t close = fmt.find(')', i);
    if (close == std::string_view::npos) invalid_format(fmt);
    std::string_view key = fmt.substr(i + 1, close - i - 1);
    auto known = field_keys().find(key);
    if (known == field_keys().end()) {
        throw ValueError("Formatting field not found in record: " + py::repr_str(key));
    }
    auto field = std::make_shared<Formatter::Field>();
    field->key = known->second;
    i = close + 1;
    auto digits = [&](int& out) {
        if (i >= fmt.size() || fmt[i] < '0' || fmt[i] > '9') return;
        out = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') out = out * 10 + (fmt[i++] - '0');
    };
    // Flags come before the width, so the 0 of "05d" is a flag and only the 5 is the width.
    while (i < fmt.size() && std::string_view("-+ 0").find(fmt[i]) != std::string_view::npos) {
        field->flags += fmt[i++];
    }
    digits(field->width);
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        field->precision = 0;
        digits(field->precision);
    }
    if (i >= fmt.size()) invalid_format(fmt);
    char c = fmt[i++];
    if (std::string_view("sdif").find(c) == std::string_view::npos) {
        throw ValueError(std::string("unsupported format character '") + c + "' in log format " +
                         py::repr_str(fmt));
    }
    bool numeric = field->key == Key::created || field->key == Key::msecs || field->key == Key::levelno ||
                   field->key == Key::lineno || field->key == Key::process;
    if (c != 's' && !numeric) {
        throw TypeError(std::string("%") + c + " format: a real number is required, not str");
    }
    field->conversion = c;
    return field;
}

std::string strftime_text(const std::string& fmt, const std::tm& tm) {
    if (fmt.empty()) return "";
    // strftime returns 0 both when the buffer is too small and when the result is empty, as %p is
    // in some locales. The size limit ends the doubling for the second case: "%p" is tried with
    // 256 and 512 bytes, then taken as empty.
    for (std::size_t size = 256;; size *= 2) {
        std::string buf(size, '\0');
        std::size_t n = std::strftime(buf.data(), buf.size(), fmt.c_str(), &tm);
        if (n > 0 || size >= 256 * fmt.size()) return buf.substr(0, n);
    }
}

double seconds_of(const Record& r) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(r.created.time_since_epoch()).count();
    return static_cast<double>(ns) / 1e9;
}

// Python's msecs: the fraction of the float time stamp, in whole milliseconds.
double msecs_of(double created) {
    return static_cast<double>(static_cast<std::int64_t>((created - std::trunc(created)) * 1000));
}

std::string asctime_of(const Record& r, const std::string& datefmt) {
    // Seconds and milliseconds come from the same double and are both cut, not rounded, so 12.9996
    // gives second 12 and ",999", never ",1000".
    double created = seconds_of(r);
    std::time_t secs = static_cast<std::time_t>(std::floor(created));
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    if (!datefmt.empty()) return strftime_text(datefmt, tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>(msecs_of(created)));
    return strftime_text("%Y-%m-%d %H:%M:%S", tm) + ms;
}

// Rebuilds the conversion for snprintf, with 'd' and 'i' both as "lld": flags "0" and width 5 make
// "%05lld", and 42 becomes "00042". The first snprintf call only measures; the second writes.
std::string printf_number(const Formatter::Field& f, long long i, double d) {
    std::string spec = "%" + f.flags;
    if (f.width >= 0) spec += std::to_string(f.width);
    if (f.conversion == 'f') {
        spec += "." + std::to_string(f.precision >= 0 ? f.precision : 6) + "f";
    } else {
        if (f.precision >= 0) spec += "." + std::to_string(f.precision);
        spec += "lld";
    }
    int n = f.conversion == 'f' ? std::snprintf(nullptr, 0, spec.c_str(), d)
                                : std::snprintf(nullptr, 0, spec.c_str(), i);
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    if (f.conversion == 'f') {
        std::snprintf(out.data(), out.size(), spec.c_str(), d);
    } else {
        std::snprintf(out.data(), out.size(), spec.c_str(), i);
    }
    out.pop_back();
    return out;
}

std::string apply(const Formatter::Field& f, const Record& r, const std::string& asctime) {
    std::string text;
    std::optional<double> number;
    switch (f.key) {
        case Key::asctime: text = asctime; break;
        case Key::filename: text = files::basename(r.pathname); break;
        case Key::funcName: text = r.func_name; break;
        case Key::levelname: text = level_name(r.level); break;
        case Key::message: text = r.message; break;
        case Key::module: text = files::splitext(files::basename(r.pathname)).first; break;
        case Key::name: text = r.name; break;
        case Key::pathname: text = r.pathname; break;
        case Key::levelno: number = r.level; break;
        case Key::lineno: number = r.lineno; break;
        case Key::process: number = r.process; break;
        case Key::created: number = seconds_of(r); break;
        case Key::msecs: number = msecs_of(seconds_of(r)); break;
    }
    bool is_float = f.key == Key::created || f.key == Key::msecs;
    if (number && f.conversion != 's') {
        return printf_number(f, static_cast<long long>(std::trunc(*number)), *number);
    }
    if (number) {
        text = is_float ? py::float_repr(*number) : std::to_string(static_cast<long long>(*number));
    }
    // Cut before padding, so that "%(levelname)-8.3s" makes "WAR" and five spaces of "WARNING".
    // Text is set to the right unless '-' is given.
    if (f.precision >= 0) text = utf8::slice(text, 0, f.precision);
    if (f.width >= 0) {
        bool left = f.flags.find('-') != std::string::npos;
        text = utf8::pad(text, static_cast<std::size_t>(f.width), left ? '<' : '>');
    }
    return text;
}

// Drops the last dotted part until a logger of that name exists: for "a.b.c" it tries "a.b", then
// "a", then takes the root. The search is made anew each time, so a logger created later takes its
// place in the chain at once. The caller holds the mutex.
Logger* parent_of(const State& st, std::string_view name) {
    for (std::size_t dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.')) {
        name = name.substr(0, dot);
        auto it = st.loggers.find(name);
        if (it != st.loggers.end()) return it->second.get();
    }
    return st.root;
}

Logger* parent_of(const State& st, const Logger& logger) {
    return &logger == st.root ? nullptr : parent_of(st, logger.name());
}

}  // namespace

// Cuts a full signature down to the bare name: "void a::B::run(int)" loses everything from '(' on,
// then all up to the last space or colon, which leaves "run".
std::string function_name(const std::source_location& where) {
    std::string_view s(where.function_name());
    s = s.substr(0, s.find('('));
    std::size_t cut = s.find_last_of(" :");
    return std::string(cut == std::string_view::npos ? s : s.substr(cut + 1));
}

std::string level_name(int level) {
    switch (level) {
        case NOTSET: return "NOTSET";
        case DEBUG: return "DEBUG";
        case INFO: return "INFO";
        case WARNING: return "WARNING";
        case ERROR: return "ERROR";
        case CRITICAL: return "CRITICAL";
        default: return "Level " + std::to_string(level);
    }
}

// Names are matched as written, so "info" is unknown. FATAL and WARN are accepted as well, though
// level_name() does not give them back.
std::optional<int> level_number(std::string_view name) {
    static const std::map<std::string_view, int> names = {
        {"CRITICAL", CRITICAL}, {"FATAL", CRITICAL}, {"ERROR", ERROR}, {"WARN", WARNING},
        {"WARNING", WARNING},   {"INFO", INFO},      {"DEBUG", DEBUG}, {"NOTSET", NOTSET}};
    auto it = names.find(name);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

Formatter::Formatter(std::string_view fmt, std::string datefmt) : datefmt_(std::move(datefmt)) {
    std::string literal;
    bool any_field = false;
    for (std::size_t i = 0; i < fmt.size();) {
        if (fmt[i] != '%') {
            literal += fmt[i++];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            literal += '%';
            i += 2;
            continue;
        }
        if (i + 1 >= fmt.size() || fmt[i + 1] != '(') invalid_format(fmt);
        if (!literal.empty()) parts_.emplace_back(std::move(literal));
        literal.clear();
        ++i;
        auto field = parse_field(fmt, i);
        uses_time_ = uses_time_ || field->key == Key::asctime;
        parts_.emplace_back(std::move(field));
        any_field = true;
    }
    if (!any_field) invalid_format(fmt);
    if (!literal.empty()) parts_.emplace_back(std::move(literal));
}

std::string Formatter::format(const Record& record) const {
    std::string asctime = uses_time_ ? asctime_of(record, datefmt_) : "";
    std::string out;
    for (const auto& part : parts_) {
        if (auto* text = std::get_if<std::string>(&part)) {
            out += *text;
        } else {
            out += apply(*std::get<std::shared_ptr<const Field>>(part), record, asctime);
        }
    }
    if (!record.exc_text.empty()) {
        if (out.empty() || out.back() != '\n') out += '\n';
        out += record.exc_text;
    }
    return out;
}

Handler::Handler(Writer writer) : writer_(std::move(writer)) {}

std::shared_ptr<Handler> Handler::to_fd(int fd) {
    return std::make_shared<Handler>([fd](std::string_view text) {
        // write may take only part of the text or be interrupted by a signal, so the loop goes on
        // with the rest; any other error drops what is left.
        while (fd >= 0 && !text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    });
}

void Handler::set_level(int level) {
    std::lock_guard lock(state().mutex);
    level_ = level;
}

int Handler::level() const {
    std::lock_guard lock(state().mutex);
    return level_;
}

void Handler::set_formatter(Formatter formatter) {
    std::lock_guard lock(state().mutex);
    formatter_ = std::move(formatter);
}

void Handler::handle(const Record& record) {
    // Held through the write, so that lines from different threads do not mix.
    std::lock_guard lock(state().mutex);
    if (record.level < level_) return;
    try {
        writer_(formatter_.format(record) + "\n");
    } catch (const std::exception&) {
        // The log is a by-product: a broken output never stops the work.
    }
}

void Logger::set_level(int level) {
    std::lock_guard lock(state().mutex);
    level_ = level;
}

int Logger::level() const {
    std::lock_guard lock(state().mutex);
    return level_;
}

int Logger::effective_level() const {
    State& st = state();
    std::lock_guard lock(st.mutex);
    for (const Logger* l = this; l != nullptr; l = parent_of(st, *l)) {
        if (l->level_ != NOTSET) return l->level_;
    }
    return NOTSET;
}

bool Logger::is_enabled_for(int level) const {
    // The atomic test comes first, so a disabled level costs no lock. disable(level) drops that
    // level itself too.
    return g_disabled.load() < level && level >= effective_level();
}

void Logger::add_handler(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(state().mutex);
    for (const auto& h : handlers_) {
        if (h == handler) return;
    }
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handler(const std::shared_ptr<Handler>& handler) {
    std::lock_guard lock(state().mutex);
    std::erase(handlers_, handler);
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
    std::lock_guard lock(state().mutex);
    return handlers_;
}

void Logger::log(int level, std::string_view message, std::source_location where) {
    if (is_enabled_for(level)) emit(level, message, "", where);
}

void Logger::log(int level, std::string_view message, const std::exception& failure,
                 std::source_location where) {
    if (is_enabled_for(level)) emit(level, message, error_line(describe(failure)), where);
}

void Logger::log(int level, std::string_view message, const std::exception_ptr& failure,
                 std::source_location where) {
    if (is_enabled_for(level)) emit(level, message, failure ? error_line(describe(failure)) : "", where);
}

void Logger::emit(int level, std::string_view message, std::string exc_text,
                  const std::source_location& where) {
    Record record;
    record.name = name_;
    record.level = level;
    record.message = std::string(message);
    record.pathname = where.file_name();
    record.lineno = static_cast<int>(where.line());
    record.func_name = function_name(where);
    // Taken now, so that a held record keeps the time of the call and not of its writing.
    record.created = std::chrono::system_clock::now();
    record.process = static_cast<int>(::getpid());
    record.exc_text = std::move(exc_text);
    dispatch(std::move(record));
}

namespace {

thread_local HeldRecords* t_held = nullptr;

}  // namespace

void Logger::dispatch(Record record) const {
    if (t_held != nullptr) {
        // `this` stays valid until write(), since loggers are never removed and the state is never
        // destroyed.
        t_held->records_.emplace_back(this, std::move(record));
        return;
    }
    State& st = state();
    std::lock_guard lock(st.mutex);
    // Ancestors' own levels are not tested here, only those of their handlers. A handler attached
    // to both a logger and an ancestor gets the record twice.
    for (const Logger* l = this; l != nullptr; l = parent_of(st, *l)) {
        for (const auto& h : l->handlers_) h->handle(record);
    }
}

// Holdings nest: each remembers the store it replaces, and the destructor puts that back, so they
// must end in reverse order on the thread that made them, and `store` must outlive its Holding.
HeldRecords::Holding::Holding(HeldRecords& store) noexcept : saved_(t_held) { t_held = &store; }

HeldRecords::Holding::~Holding() { t_held = saved_; }

void HeldRecords::write() {
    // Moved out first, because dispatch() may append to this same store if the thread is still
    // holding into it. Under a Holding the records only move to its store.
    auto records = std::move(records_);
    records_.clear();
    for (auto& [logger, record] : records) logger->dispatch(std::move(record));
}

HeldRecords HeldRecords::take() {
    HeldRecords taken;
    taken.records_ = std::move(records_);
    records_.clear();
    return taken;
}

// Returns the same logger for the same name, and the reference stays valid because loggers are not
// removed. "" and "root" both mean the root. New loggers start at NOTSET and so follow their
// ancestors.
Logger& get_logger(std::string_view name) {
    State& st = state();
    std::lock_guard lock(st.mutex);
    if (st.root == nullptr) st.root = new Logger("root", WARNING);  // lives as long as the state
    if (name.empty() || name == "root") return *st.root;
    auto it = st.loggers.find(name);
    if (it == st.loggers.end()) {
        it = st.loggers.emplace(std::string(name), std::unique_ptr<Logger>(new Logger(std::string(name), NOTSET))).first;
    }
    return *it->second;
}

Logger& root() { return get_logger(""); }

std::vector<std::string> logger_names() {
    State& st = state();
    std::lock_guard lock(st.mutex);
    std::vector<std::string> names;
    for (const auto& [name, logger] : st.loggers) names.push_back(name);
    return names;
}

void disable(int level) { g_disabled.store(level); }

int startup_stderr() {
    // The copy gets a number from 3 up, even where 0 to 2 are closed, and is not passed on to
    // programs started through exec. If fcntl fails the value is -1, and to_fd() then discards the
    // text.
    static const int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    return fd;
}

// Does nothing and returns false when the root already has a handler. The lock spans the test and
// the change, so two threads cannot both set up the root.
bool basic_config(const BasicConfig& config) {
    std::lock_guard lock(state().mutex);
    Logger& r = root();
    if (!r.handlers().empty()) return false;
    std::optional<int> level;
    if (config.level) {
        level = level_number(*config.level);
        if (!level) throw ValueError("Unknown level: " + py::repr_str(*config.level));
    }
    auto handler = Handler::to_fd(config.fd >= 0 ? config.fd : startup_stderr());
    // A bad level or format throws before the root is touched, so a failed call leaves it as it
    // was.
    handler->set_formatter(Formatter(config.format, config.datefmt));
    r.add_handler(std::move(handler));
    if (level) r.set_level(*level);
    return true;
}

}  // namespace quvenor::core::log
