/*
 * Converts epoch seconds to calendar fields and formats such fields as text. Both public
 * conversions share one routine and differ in whether it asks the C library for local time or UTC;
 * the result does not record which. The year is stored in full and months count from 1, while
 * weekday and yearday keep the numbering of struct tm. strftime_text undoes exactly these shifts,
 * so the two sides have to change together.
 */
#include "templating/datetime.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/errors.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

// Python's conversion of epoch seconds to a naive date-time, on the local clock or on UTC's.
DateTime from_timestamp(const Object& secs, bool utc) {
    if (!secs.is_number()) {
        throw core::TypeError("'" + type_name(secs) + "' object cannot be interpreted as an integer");
    }
    std::int64_t whole;
    int micro = 0;
    if (secs.kind() == Object::Kind::Float) {
        double t = secs.float_value();
        if (std::isnan(t)) throw core::ValueError("Invalid value NaN (not a number)");
        double intpart;
        double frac = std::modf(t, &intpart);
        frac = std::nearbyint(frac * 1e6);  // the default rounding mode rounds half to even
        // modf gives the fraction the sign of the number, so it is brought into 0..999999 here.
        // 1.9999999 rounds to 1000000 microseconds and becomes 2 s and 0; -1.25 splits into -1 and
        // -250000 and becomes -2 s and 750000.
        if (frac >= 1e6) {
            frac -= 1e6;
            intpart += 1.0;
        } else if (frac < 0) {
            frac += 1e6;
            intpart -= 1.0;
        }
        // Written as a negated range so that infinity fails it too. The bound lies just below
        // 2^63, which keeps the cast to int64 defined.
        if (!(intpart < 9.2e18 && intpart > -9.2e18)) {
            throw core::OverflowError("timestamp out of range for platform time_t");
        }
        whole = static_cast<std::int64_t>(intpart);
        micro = static_cast<int>(frac);
    } else {
        whole = secs.int_value();
    }
    std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    if (!(utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm))) {
        throw core::OverflowError("timestamp out of range for platform time_t");
    }
    // Widened before adding 1900, because tm_year can be close to the limit of int for extreme
    // timestamps.
    const long long year = static_cast<long long>(tm.tm_year) + 1900;
    if (year < 1 || year > 9999) throw core::ValueError("year " + std::to_string(year) + " is out of range");
    return DateTime{static_cast<int>(year), tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro,
                    tm.tm_wday, tm.tm_yday};
}

}  // namespace

DateTime datetime_from_timestamp(const Object& secs) { return from_timestamp(secs, false); }

DateTime datetime_from_utc_timestamp(const Object& secs) { return from_timestamp(secs, true); }

std::string strftime_text(const DateTime& dt, std::string_view format) {
    std::tm tm{};
    tm.tm_year = dt.year - 1900;
    tm.tm_mon = dt.month - 1;
    tm.tm_mday = dt.day;
    tm.tm_hour = dt.hour;
    tm.tm_min = dt.minute;
    tm.tm_sec = dt.second;
    tm.tm_wday = dt.weekday;
    tm.tm_yday = dt.yearday;
    // Negative means that it is unknown whether daylight saving applies; a naive date-time does
    // not say.
    tm.tm_isdst = -1;
    // Python replaces %f, %z and %Z itself and hands the rest to the C library.
    std::string fmt;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '%' && i + 1 < format.size()) {
            char d = format[i + 1];
            // Consuming both characters keeps "%%f" right: "%%" is copied as a pair and the f
            // after it is plain text.
            ++i;
            if (d == 'f') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "%06d", dt.microsecond);
                fmt += buf;
            } else if (d == 'z' || d == 'Z') {
            } else {
                fmt += '%';
                fmt += d;
            }
            continue;
        }
        fmt += c;
    }
    // strftime returns 0 both for an empty result and for a buffer that is too small, so the empty
    // format is answered here.
    if (fmt.empty()) return "";
    std::string out(fmt.size() * 4 + 64, '\0');
    for (;;) {
        std::size_t n = std::strftime(out.data(), out.size(), fmt.c_str(), &tm);
        // The cap ends the loop for formats whose result really is empty. A format of 8 characters
        // starts with 96 bytes and doubles until the size exceeds 1536, then gives "".
        if (n > 0 || out.size() > fmt.size() * 64 + 1024) {
            out.resize(n);
            return out;
        }
        out.resize(out.size() * 2);
    }
}

}  // namespace quvenor::templating
