/*
 * Turns a number of seconds into the text of a Python timedelta, such as "1 day, 2:03:04.500000".
 * The input is split into whole seconds and rounded microseconds, then carried upwards with floor
 * division so that only the day count can be negative. Range is checked before the integer casts
 * and again after the carries.
 */
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {
namespace {

constexpr std::int64_t kMicros = 1'000'000;
constexpr std::int64_t kDaySeconds = 86'400;
constexpr std::int64_t kMaxDays = 999'999'999;

// Plain division truncates towards zero; this steps down when signs differ and a remainder exists,
// so -1 / 86400 gives -1 instead of 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string timedelta_text(double seconds) {
    if (std::isnan(seconds)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(seconds)) throw OverflowError("cannot convert float infinity to integer");
    // Whole seconds stay exact; the fraction becomes microseconds, rounded half to even
    // the way timedelta(seconds=...) rounds it.
    double whole_part;
    double fraction = std::modf(seconds, &whole_part);
    // Keeps the cast to int64 below in range. The limit itself passes here and is caught by the
    // day check after the carries.
    if (std::fabs(whole_part) > static_cast<double>((kMaxDays + 1) * kDaySeconds)) {
        double days = std::floor(seconds / kDaySeconds);
        if (std::fabs(days) > std::numeric_limits<int>::max()) {
            throw OverflowError("Python int too large to convert to C int");
        }
        throw OverflowError("days=" + std::to_string(static_cast<std::int64_t>(days)) +
                            "; must have magnitude <= 999999999");
    }
    auto whole = static_cast<std::int64_t>(whole_part);
    double micro_part;
    double leftover = std::modf(fraction * 1e6, &micro_part);
    auto micros = static_cast<std::int64_t>(micro_part);
    double rounded = std::round(leftover);
    // round() sends ties away from zero, so a tie is redone to make the total even: 2.5
    // microseconds gives 2, and 3.5 gives 4.
    if (std::fabs(rounded - leftover) == 0.5) {
        double odd = static_cast<double>(micros & 1);
        rounded = 2.0 * std::round((leftover + odd) * 0.5) - odd;
    }
    micros += static_cast<std::int64_t>(rounded);

    // Covers both negative fractions and a round-up to 1000000. For -0.5 seconds, micros -500000
    // borrows one second, leaving secs -1 and micros 500000; the day step then gives "-1 day,
    // 23:59:59.500000". secs must be computed before micros is reduced.
    std::int64_t secs = whole + floor_div(micros, kMicros);
    micros -= floor_div(micros, kMicros) * kMicros;
    std::int64_t days = floor_div(secs, kDaySeconds);
    secs -= days * kDaySeconds;
    if (days > kMaxDays || days < -kMaxDays) {
        throw OverflowError("days=" + std::to_string(days) + "; must have magnitude <= 999999999");
    }
    char buf[96];
    int n = 0;
    if (days != 0) {
        n = std::snprintf(buf, sizeof buf, "%lld day%s, ", static_cast<long long>(days),
                          days == 1 || days == -1 ? "" : "s");
    }
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%lld:%02lld:%02lld",
                       static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                       static_cast<long long>(secs % 60));
    if (micros != 0) {
        n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%06lld",
                           static_cast<long long>(micros));
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace quvenor::core::py
