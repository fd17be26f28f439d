// Time stamps and durations. Time stamps are seconds since the epoch; the integer coercion turns
// a float into its truncation and a text into int() of it, and leaves other values alone.
#include <ctime>
#include <exception>
#include <optional>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "reporting/filters.hpp"
#include "reporting/python_values.hpp"
#include "reporting/setup.hpp"
#include "reporting/wide_int.hpp"
#include "templating/datetime.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting {

using templating::BinaryOp;
using templating::CompareOp;
using templating::binary;
using templating::compare;
using templating::to_str;

namespace {

const std::string kUndefinedTime(10, ' ');
const std::string kFailedTime(8, '-');

// A filter argument on its way through int(). A warning quotes it as it stands, or as the
// integer once int() has taken it: also an integer beyond int64, which int() takes while a
// filter that works in int64 cannot go on with it.
class Coerced {
public:
    explicit Coerced(const Object& x) : value(x) {}

    // int() of the value; beyond int64 an OverflowError, unless `keep_wide` keeps the integer.
    void coerce(bool keep_wide = false) {
        try {
            value = int_coerced(value);
        } catch (const core::OverflowError&) {
            wide_ = wide_int_text(value);
            if (!keep_wide || !wide_) throw;
        }
    }
    // The coerced integer of any size; a value that int() left as no integer is a TypeError.
    WideInt integer() const {
        if (wide_) return WideInt::parse(*wide_);
        if (!value.is_int_like()) throw core::TypeError("'" + templating::type_name(value) + "' is no integer");
        return WideInt(value.int_value());
    }
    std::string shown() const { return wide_ ? *wide_ : to_str(value); }

    Object value;

private:
    std::optional<std::string> wide_;
};

std::string timestamp_failed(const Coerced& stamp) {
    logger().warning("formatTime timestamp error '" + stamp.shown() + "'");
    return kFailedTime;
}

// "%z" of an aware time: +HHMM, with seconds when the offset has them.
std::string utc_offset_text(long offset) {
    std::string text(1, offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    char buf[16];
    const long h = offset / 3600, m = offset / 60 % 60, s = offset % 60;
    std::snprintf(buf, sizeof buf, s ? "%02ld%02ld%02ld" : "%02ld%02ld", h, m, s);
    return text + buf;
}

// The format with %z and %Z of the zone in force at `t`, their '%' escaped, as Python hands an
// aware time to the C library.
std::string with_zone(std::string_view format, std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        const char directive = format[++i];
        std::string zone;
        if (directive == 'z') zone = utc_offset_text(tm.tm_gmtoff);
        else if (directive == 'Z') zone = tm.tm_zone ? tm.tm_zone : "";
        else {
            out += '%';
            out += directive;
            continue;
        }
        for (char c : zone) out += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return out;
}

// The format of strftime(), which takes texts only.
std::string_view strftime_format(const Object& format_string) {
    if (!format_string.is_text())
        throw core::TypeError("strftime() argument 1 must be str, not " + templating::type_name(format_string));
    return format_string.str();
}

}  // namespace

std::string secondsToDuration(const Object& secs) {
    Coerced seconds(secs);
    const Object& value = seconds.value;
    try {
        if (value.is_undefined()) return kUndefinedTime;
        seconds.coerce();
        if (compare(CompareOp::Lt, value, Object::integer(60))) return "less than a minute";
        // Under an hour: whole minutes, "minute" for one.
        if (compare(CompareOp::Lt, value, Object::integer(3600))) {
            const Object mins = int_coerced(binary(BinaryOp::Div, value, Object::integer(60)));
            const bool plural = compare(CompareOp::Gt, mins, Object::integer(1));
            return to_str(mins) + (plural ? " minutes" : " minute");
        }
        // An hour or more: the clock form, the days first from one day on.
        return core::py::timedelta_text(static_cast<double>(value.int_value()));
    } catch (const std::exception&) {
        logger().warning("secondsToDuration timedelta error '" + seconds.shown() + "'");
        return kFailedTime;
    }
}

std::string formatTime(const Object& timestamp, const Object& format_string) {
    Coerced stamp(timestamp);
    const Object& value = stamp.value;
    try {
        if (value.is_undefined()) return kUndefinedTime;
        stamp.coerce();
        const templating::DateTime local = templating::datetime_from_timestamp(value);
        return templating::strftime_text(local, with_zone(strftime_format(format_string), value.int_value()));
    } catch (const std::exception&) {
        return timestamp_failed(stamp);
    }
}

std::string formatTimeNow(const Object& format_string) {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec / 1000) / 1e6;
    return templating::strftime_text(templating::datetime_from_timestamp(Object::number(seconds)),
                                     strftime_format(format_string));
}

std::string formatDuration(const Object& now, const Object& then, const Object& /*format_string*/) {
    Coerced start(now), end(then);
    Object duration;
    try {
        if (start.value.is_undefined() || end.value.is_undefined()) return kUndefinedTime;
        start.coerce();
        end.coerce();
        // The duration runs from now to then, the reverse of formatDurationExact's.
        duration = binary(BinaryOp::Sub, end.value, start.value);
    } catch (const std::exception&) {
        return timestamp_failed(start);
    }
    return secondsToDuration(duration);
}

bool isDurationSignificant(const Object& now, const Object& then) {
    return compare(CompareOp::Gt, binary(BinaryOp::Sub, now, then), Object::integer(3));
}

std::string formatDurationExact(const Object& now, const Object& then) {
    struct Period {
        const char* letter;
        std::int64_t seconds;
    };
    static constexpr Period periods[] = {{"y", 31536000}, {"m", 2592000}, {"d", 86400},
                                         {"h", 3600},     {"m", 60},      {"s", 1}};
    Coerced later(now), earlier(then);
    try {
        if (later.value.is_undefined()) {
            logger().warning("undefined now timestamp encountered.");
            return kUndefinedTime;
        }
        if (earlier.value.is_undefined()) {
            logger().warning("undefined then timestamp encountered.");
            return kUndefinedTime;
        }
        // Seconds from then to now, as Python's integers of any size; less than one is "< 1s".
        later.coerce(true);
        earlier.coerce(true);
        const WideInt difference = later.integer() - earlier.integer();
        if (!difference.positive()) return "< 1s";
        std::string pieces, listed;
        const auto add_piece = [&](const std::string& count, const char* letter) {
            const std::string piece = count + letter;
            pieces += (pieces.empty() ? "" : " ") + piece;
            listed += (listed.empty() ? "'" : ", '") + piece + "'";
        };
        // Beyond int64 the years come first; what is left of a year fits.
        std::int64_t seconds = 0;
        if (const auto fits = difference.to_int64()) {
            seconds = *fits;
        } else {
            const auto [years, rest] = difference.divmod(periods[0].seconds);
            add_piece(years.text(), periods[0].letter);
            seconds = rest;
        }
        // The period table from years down to seconds; a period with a zero count gives no piece.
        for (const Period& period : periods) {
            if (seconds < period.seconds) continue;
            add_piece(std::to_string(seconds / period.seconds), period.letter);
            seconds %= period.seconds;
        }
        // The pieces listed in the debug log, then joined by blanks.
        logger().debug("[" + listed + "]");
        return pieces;
    } catch (const std::exception&) {
        return timestamp_failed(earlier);
    }
}

}  // namespace quvenor::reporting
