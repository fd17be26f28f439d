#include "frontend/durations.hpp"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "core/pytext.hpp"
#include "core/value.hpp"
#include "frontend/zmk_state.hpp"

namespace quvenor::frontend::durations {

namespace {

struct Period {
    const char* letter;
    std::int64_t seconds;
};

constexpr Period PERIODS[] = {{"y", 31536000}, {"m", 2592000}, {"d", 86400}, {"h", 3600}, {"m", 60}, {"s", 1}};

// The reading as Python writes a datetime: "YYYY-MM-DD HH:MM:SS"; "None" when missing.
std::string reading_text(const std::optional<std::tm>& t) {
    if (!t) return "None";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t->tm_year + 1900, t->tm_mon + 1, t->tm_mday,
                  t->tm_hour, t->tm_min, t->tm_sec);
    return text;
}

// The reading's fields counted as seconds of one uniform calendar, so that two readings subtract
// as naive date-times do.
std::int64_t naive_seconds(std::tm t) {
    t.tm_isdst = 0;
    return static_cast<std::int64_t>(::timegm(&t));
}

}  // namespace

std::string secondsToStr(double elapsed) {
    const std::string span = core::py::timedelta_text(elapsed);
    const auto second_colon = span.find(':', span.find(':') + 1);
    return span.substr(0, second_colon) + ":" + span.substr(second_colon + 1, 5);
}

std::tm local_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

std::string formatDurationExact(const std::optional<std::tm>& now_time, const std::optional<std::tm>& then_time) {
    if (!now_time || !then_time) {
        zmk_state::logger().warning("formatTime timestamp error '" + reading_text(now_time) + "' '" +
                                    reading_text(then_time) + "'");
        return "--------";
    }
    std::int64_t seconds = naive_seconds(*now_time) - naive_seconds(*then_time);
    if (seconds < 1) return "< 1s";
    // Each period that fits takes its whole count, from years down to seconds.
    core::List pieces;
    for (const auto& period : PERIODS) {
        if (seconds < period.seconds) continue;
        pieces.emplace_back(std::to_string(seconds / period.seconds) + period.letter);
        seconds %= period.seconds;
    }
    zmk_state::logger().debug(core::py::repr(core::Value(pieces)));
    std::string text;
    for (const auto& piece : pieces) {
        if (!text.empty()) text += ' ';
        text += piece.as_str();
    }
    return text;
}

}  // namespace quvenor::frontend::durations
