// Duration texts: the documented tables, and random spans against Python's timedelta text.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core/log.hpp"
#include "core/pytext.hpp"
#include "frontend/durations.hpp"
#include "frontend/zmk_state.hpp"
#include "support/python_oracle.hpp"

namespace {

using quvenor::frontend::durations::formatDurationExact;
using quvenor::frontend::durations::secondsToStr;

// The reading `seconds` after 2026-03-29 00:00:00 (the night European clocks go forward), as
// the fields of a local date-time.
std::tm reading(long long seconds) {
    // The fields follow the C conventions: years count from 1900, so 126 is 2026, and months from
    // 0, so 2 is March.
    std::tm start{};
    start.tm_year = 126;
    start.tm_mon = 2;
    start.tm_mday = 29;
    // Both conversions work in UTC, so the machine's time zone has no part in the result and no
    // hour is skipped. For example, 93991 seconds lead to 02:06:31 on 30 March.
    const std::time_t t = ::timegm(&start) + static_cast<std::time_t>(seconds);
    std::tm out{};
    ::gmtime_r(&t, &out);
    return out;
}

// The "zmk" channel's records while the object lives.
struct ZmkRecords {
    // The handler's function keeps a pointer to this object and appends to text, so the object has
    // to stay where it was built until the destructor has taken the handler off.
    ZmkRecords() : handler(std::make_shared<quvenor::core::log::Handler>([this](std::string_view t) { text += t; })) {
        logger.set_level(quvenor::core::log::DEBUG);
        logger.add_handler(handler);
    }
    // The logger outlives this object. Removing the handler ends its calls into text before that
    // string is destroyed, and resetting the level undoes the DEBUG set above.
    ~ZmkRecords() {
        logger.remove_handler(handler);
        logger.set_level(quvenor::core::log::NOTSET);
    }
    quvenor::core::log::Logger& logger = quvenor::frontend::zmk_state::logger();
    std::string text;
    std::shared_ptr<quvenor::core::log::Handler> handler;
};

TEST(FrontendDurations, FormatDurationExactTable) {
    // A month counts as 30 days and a year as 365, and months share the letter m with minutes. So
    // 2685991 is 2592000 + 86400 + 2 * 3600 + 6 * 60 + 31, or "1m 1d 2h 6m 31s". Parts that are
    // zero are left out, and a span below one second, negative ones included, gives "< 1s".
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "< 1s"},         {-5, "< 1s"},        {1, "1s"},
        {10, "10s"},         {60, "1m"},          {61, "1m 1s"},
        {360, "6m"},         {369, "6m 9s"},      {3600, "1h"},
        {3601, "1h 1s"},     {86400, "1d"},       {93991, "1d 2h 6m 31s"},
        {2685991, "1m 1d 2h 6m 31s"},             {31536000, "1y"},
        {31536000 + 2592000 + 61, "1y 1m 1m 1s"},
    };
    // Starting before 02:00, the span also crosses the hour that a local clock may skip.
    for (const auto& [seconds, text] : cases) {
        // The end of the span is the first argument and its start the second.
        EXPECT_EQ(formatDurationExact(reading(3600 + seconds), reading(3600)), text) << seconds;
    }
}

TEST(FrontendDurations, FormatDurationExactRecords) {
    ZmkRecords records;
    EXPECT_EQ(formatDurationExact(reading(93991), reading(0)), "1d 2h 6m 31s");
    EXPECT_EQ(formatDurationExact(reading(0), reading(0)), "< 1s");
    // Both calls above have run by now, so this also shows that the span of zero length writes no
    // record.
    EXPECT_EQ(records.text, "['1d', '2h', '6m', '31s']\n");
    // The text grows with each record, so it is emptied to leave only the record of the next call.
    records.text.clear();
    // A missing start gives a placeholder instead of an error, and the record names both readings,
    // the missing one as None.
    EXPECT_EQ(formatDurationExact(reading(61), std::nullopt), "--------");
    EXPECT_EQ(records.text, "formatTime timestamp error '2026-03-29 00:01:01' 'None'\n");
}

TEST(FrontendDurations, SecondsToStrTable) {
    // The fraction is cut to two digits, not rounded: 59.999 stays at 59.99 and does not become a
    // full minute. Whole seconds show no fraction at all, while 0.004 still shows ".00".
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00:00"},           {5, "0:00:05"},
        {0.125, "0:00:00.12"},    {0.004, "0:00:00.00"},
        {59.999, "0:00:59.99"},   {3725.5, "1:02:05.50"},
        {86400, "1 day, 0:00:00"}, {86400 + 3661.25, "1 day, 1:01:01.25"},
        {172800, "2 days, 0:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(secondsToStr(seconds), text) << seconds;
}

TEST(FrontendDurations, SecondsToStrAgainstPython) {
    // The fixed seed makes a failing value come up again on the next run.
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> span(0, 300000);
    // These lie at or near half a microsecond, where timedelta has to round to its smallest unit.
    // With 0.9999995 that rounding decides whether a full second is reached.
    std::vector<double> values = {0.0000005, 0.0000015, 0.0000025, 1e-7, 0.9999995};
    // Every third value is a whole number of microseconds plus a half, to press the same rounding
    // on larger spans. The others are plain random spans of up to 300000 seconds, about three and
    // a half days.
    for (int i = 0; i < 300; ++i) values.push_back(i % 3 ? span(gen) : std::round(span(gen) * 1e6) / 1e6 + 5e-7);
    std::string input, ours;
    for (double v : values) {
        // Python must start from the same double, so the value is passed as its repr and not in a
        // shorter form that could lose digits.
        input += quvenor::core::py::repr(quvenor::core::Value(v)) + "\n";
        ours += secondsToStr(v) + "\n";
    }
    // The third piece holds the seconds, and its first five characters keep two decimals:
    // "05.500000" becomes "05.50", while "05" stays as it is. A day count remains in the first
    // piece, as in "1 day, 1".
    const std::string script =
        "import sys, datetime\n"
        "for line in sys.stdin.read().split():\n"
        "    s = str(datetime.timedelta(seconds=float(line)))\n"
        "    a, b, c = s.split(':', 2)\n"
        "    print(a + ':' + b + ':' + c[:5])\n";
    EXPECT_EQ(ours, quvenor::testing::python(script, input));
}

}  // namespace
