// Time stamps and durations: formatTime against its definition in python3 under two zones
// (across both changes of daylight-saving time and at the year limits), secondsToDuration
// against str(timedelta), and the duration filters by their tables.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::LogCapture;
using testing::outcome;
using quvenor::testing::TimeZone;

// Python definitions that serve as the reference; a test appends a line that reads JSON from stdin
// and prints a JSON list of outcomes. outcome() empties the log, calls the function and appends
// the logged lines to its result, so result and log are compared as one text. The handlers quote
// the variable after coerce() has replaced it: a failure after coercion shows the int, and a
// failure inside int() shows the original value.
const char* const kHarness = R"PY(
import datetime, json, operator, sys, time

class Undefined:
    def __str__(self): return ""

log = []
def warning(text): log.append("WARNING:" + text)

def coerce(x):
    return int(x) if isinstance(x, (float, str)) else x

def formatTime(timestamp, format_string="%m/%d/%Y, %H:%M %Z"):
    try:
        if isinstance(timestamp, Undefined): return " " * 10
        timestamp = coerce(timestamp)
        lt = time.localtime(operator.index(timestamp))
        zone = datetime.timezone(datetime.timedelta(seconds=lt.tm_gmtoff), lt.tm_zone)
        return datetime.datetime(*lt[:6], tzinfo=zone).strftime(format_string)
    except Exception:
        warning("formatTime timestamp error '" + str(timestamp) + "'")
        return "-" * 8

def secondsToDuration(secs):
    try:
        if isinstance(secs, Undefined): return " " * 10
        secs = coerce(secs)
        if secs < 60: return "less than a minute"
        if secs < 3600:
            mins = int(secs / 60)
            return str(mins) + " " + ("minutes" if mins > 1 else "minute")
        return str(datetime.timedelta(seconds=secs))
    except Exception:
        warning("secondsToDuration timedelta error '" + str(secs) + "'")
        return "-" * 8

def formatDurationExact(now, then):
    periods = [("y", 31536000), ("m", 2592000), ("d", 86400), ("h", 3600), ("m", 60), ("s", 1)]
    try:
        now = coerce(now)
        then = coerce(then)
        seconds = now - then
        if seconds < 1: return "< 1s"
        pieces = []
        for letter, period in periods:
            if seconds >= period:
                pieces.append(str(seconds // period) + letter)
                seconds %= period
        log.append("DEBUG:" + str(pieces))
        return " ".join(pieces)
    except Exception:
        warning("formatTime timestamp error '" + str(then) + "'")
        return "-" * 8

def outcome(f, *args):
    del log[:]
    r = f(*args)
    return r + "".join("\n" + line for line in log)
)PY";

// The C++ counterpart of outcome() in the Python harness. Captured lines end with a line feed,
// while the harness puts one before each line, so the last is dropped and one is put in front:
// "--------" and "WARNING:x\n" become "--------\nWARNING:x". take() also has to leave the log
// empty for the next call.
std::string with_log(std::string got, LogCapture& log) {
    std::string logged = log.take();
    if (!logged.empty()) {
        logged.pop_back();
        got += "\n" + logged;
    }
    return got;
}

// Berlin changes its clocks at 1616893200 (2021-03-28 01:00 UTC) and 1635642000 (2021-10-31 01:00
// UTC), so the stamps sit on both sides of each. Year 1 begins at -62135596800 and year 9999 ends
// at 253402300799 in UTC; in Berlin the last valid second is 253402297199, an hour earlier.
// -62135600000 lies 3200 s before year 1 in UTC, but inside it in Berlin, whose old local mean
// time runs 3208 s ahead.
const char* const kStamps = R"([1616893199, 1616893200, 1616889599.9, 1635641999, 1635642000, 1635645600,
    0, -1, 1e9, "1616893200", " 42 ", "x", "1.5", null, true, [1], -62135596800, -62135596801,
    -62135600000, 253402300799, 253402300800, 253402297199, 100000000000000000, -100000000000000000,
    1e20, -1e20, 1.5e300, -9.3e18, "100000000000000000000", " -0_099999999999999999999 ", NaN, Infinity])";
// %%Z must come out as a literal %Z and not as the zone, and %f is 000000 because the harness
// builds the time from whole seconds. The number 7 is no format at all and takes the failure path.
const char* const kFormats = R"(["%m/%d/%Y, %H:%M %Z", "%Y-%m-%d %H:%M:%S %Z %z %f %%Z %a %j", 7])";

TEST(Filters, FormatTimeMatchesLocalTimeWithItsZone) {
    const core::Value stamps = core::json::parse(kStamps), formats = core::json::parse(kFormats);
    for (const char* zone : {"UTC", "Europe/Berlin"}) {
        TimeZone tz(zone);
        const std::string script = std::string(kHarness) + R"PY(
spec = json.loads(sys.stdin.read())
print(json.dumps([outcome(formatTime, s, f) for s in spec[0] for f in spec[1]]))
)PY";
        // Both sides parse the same literals, so a stamp such as 1e20 is a float for both and "42"
        // a string for both.
        const std::string input = std::string("[") + kStamps + ", " + kFormats + "]";
        const core::Value expected = core::json::parse(quvenor::testing::python(script, input));
        LogCapture log;
        // Walks the flat list in the order of the Python comprehension, stamps outside and formats
        // inside: with three formats, stamp i and format j are at 3 * i + j. Swapping the two
        // loops would compare unrelated results.
        std::size_t at = 0;
        for (const core::Value& s : stamps.as_list()) {
            for (const core::Value& f : formats.as_list()) {
                const std::string got = with_log(formatTime(Object::own(s), Object::own(f)), log);
                ASSERT_LT(at, expected.size());
                EXPECT_EQ(got, expected[at++].as_str()) << zone << ": " << core::json::dumps(s) << " "
                                                        << core::json::dumps(f);
            }
        }
    }
}

TEST(Filters, FormatTimeOfAnUndefinedStampIsBlank) {
    EXPECT_EQ(formatTime(Object::undefined_name("t")), std::string(10, ' '));
}

TEST(Filters, FormatTimeNowIsNaive) {
    TimeZone tz("Europe/Berlin");
    // A time without a zone expands %Z and %z to nothing, even while Berlin is the local zone.
    EXPECT_EQ(formatTimeNow(Object::text("[%Z][%z]")), "[][]");
    const std::string now = formatTimeNow();
    EXPECT_EQ(now.size(), 16u) << now;  // 03/07/2021 14:05
}

TEST(Filters, SecondsToDurationMatchesTimedeltaText) {
    // 119.9 is cut to 119 before the division, so it gives "1 minute", and 120 gives "2 minutes".
    // 86399999999999 is the last second of day 999999999, the most days a timedelta holds; one
    // second more overflows and takes the warning path.
    const char* const values = R"([59, 60, 119.9, 120, 3599, 3600, 86399, 86400, 86401, 172800, 200000,
        86399999999999, 86400000000000, -5, "90", "abc", " 7200 ", null, true, [1], {"undefined": null},
        1e20, 1e300, "100000000000000000000", NaN])";
    const std::string script = std::string(kHarness) + R"PY(
values = [Undefined() if isinstance(v, dict) else v for v in json.loads(sys.stdin.read())]
print(json.dumps([outcome(secondsToDuration, v) for v in values]))
)PY";
    const core::Value expected = core::json::parse(quvenor::testing::python(script, values));
    const core::Value inputs = core::json::parse(values);
    LogCapture log;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const core::Value& v = inputs[i];
        // JSON has no undefined value, so a dict stands for one here and in the Python script
        // alike.
        const Object secs = v.is_dict() ? Object::undefined_name("secs") : Object::own(v);
        EXPECT_EQ(with_log(secondsToDuration(secs), log), expected[i].as_str()) << core::json::dumps(v);
    }
}

TEST(Filters, FormatDurationExactSplitsIntoPeriods) {
    // The letter m means both 30 days and a minute: 2685991 is 2592000 + 86400 + 2 * 3600 + 6 * 60
    // + 31, hence "1m 1d 2h 6m 31s". Periods with a count of zero are left out.
    const std::pair<std::int64_t, const char*> cases[] = {
        {10, "10s"}, {60, "1m"}, {61, "1m 1s"}, {360, "6m"}, {369, "6m 9s"}, {3600, "1h"}, {86400, "1d"},
        {93991, "1d 2h 6m 31s"}, {2685991, "1m 1d 2h 6m 31s"}, {31536000, "1y"}, {0, "< 1s"}, {-5, "< 1s"}};
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(formatDurationExact(Object::integer(1000000000 + seconds), Object::integer(1000000000)), expected)
            << seconds;
    // Both stamps are cut to integers before the subtraction: 101 - 100 is 1, although the floats
    // are just 0.3 apart.
    EXPECT_EQ(formatDurationExact(Object::number(101.2), Object::number(100.9)), "1s");
    EXPECT_EQ(formatDurationExact(Object::text("200"), Object::integer(100)), "1m 40s");
}

// Python's integers have no size limit: stamps beyond int64, and differences of int64 stamps that
// overflow it, count as python3 counts them.
TEST(Filters, FormatDurationExactCountsIntegersOfAnySizeAsPython) {
    // The pair of int64 limits differs by 2^64 - 2, which no int64 holds. int() accepts
    // surrounding blanks, a leading zero and single underscores between digits, and fails on
    // Infinity and NaN. Small pairs stay in the list as a check: 3725 is "1h 2m 5s", and true
    // minus false is "1s".
    const char* const pairs = R"([[1e20, 1e20], [1e20, 0], [0, 1e20], [1e20, -1e20], [9.3e18, -9.3e18],
        [9223372036854775807, -9223372036854775807], [1.5e300, 1e300], [1e300, 1.5e300],
        ["100000000000000000000", 1e20], [" -0_099999999999999999999 ", -1e20],
        ["100000000000000000000000000000000000000000000003725", "100000000000000000000000000000000000000000000000000"],
        [1e20, "x"], ["x", 1e20], [null, 1e20], [1e20, null], [Infinity, 0], [1e20, NaN], [3725, 0], [true, false]])";
    const std::string script = std::string(kHarness) + R"PY(
print(json.dumps([outcome(formatDurationExact, now, then) for now, then in json.loads(sys.stdin.read())]))
)PY";
    const core::Value expected = core::json::parse(quvenor::testing::python(script, pairs));
    const core::Value inputs = core::json::parse(pairs);
    LogCapture log;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const core::Value& pair = inputs[i];
        EXPECT_EQ(with_log(formatDurationExact(Object::own(pair[0]), Object::own(pair[1])), log), expected[i].as_str())
            << core::json::dumps(pair);
    }
}

TEST(Filters, FormatDurationExactLogsItsPiecesAndFailures) {
    LogCapture log;
    formatDurationExact(Object::integer(93991), Object::integer(0));
    EXPECT_EQ(log.take(), "DEBUG:['1d', '2h', '6m', '31s']\n");

    const Object undefined = Object::undefined_name("t");
    // The Python harness has no undefined branch for this function, so its texts are pinned here.
    // With both arguments undefined, the one warning names `now`.
    EXPECT_EQ(formatDurationExact(undefined, undefined), std::string(10, ' '));
    EXPECT_EQ(log.take(), "WARNING:undefined now timestamp encountered.\n");
    EXPECT_EQ(formatDurationExact(Object::integer(5), undefined), std::string(10, ' '));
    EXPECT_EQ(log.take(), "WARNING:undefined then timestamp encountered.\n");

    // The warning quotes `then`, coerced when its coercion succeeded.
    EXPECT_EQ(formatDurationExact(Object::text("x"), Object::number(1.5)), "--------");
    // "x" fails before `then` is coerced, so 1.5 is quoted as given. None passes coercion
    // unchanged and fails at the subtraction, when `then` is already 1.
    EXPECT_EQ(log.take(), "WARNING:formatTime timestamp error '1.5'\n");
    EXPECT_EQ(formatDurationExact(Object::none(), Object::number(1.5)), "--------");
    EXPECT_EQ(log.take(), "WARNING:formatTime timestamp error '1'\n");
    EXPECT_EQ(formatDurationExact(Object::integer(1), Object::text("y")), "--------");
    EXPECT_EQ(log.take(), "WARNING:formatTime timestamp error 'y'\n");
}

TEST(Filters, FormatDurationSubtractsTheOtherWayRound) {
    LogCapture log;
    // The second argument is the later time: 190 - 100 is 90 s, or one whole minute. Swapped, -90
    // counts as less than a minute.
    EXPECT_EQ(formatDuration(Object::integer(100), Object::integer(190)), "1 minute");
    EXPECT_EQ(formatDuration(Object::integer(190), Object::integer(100)), "less than a minute");
    EXPECT_EQ(formatDuration(Object::integer(0), Object::integer(7200), Object::text("%S")), "2:00:00");
    EXPECT_EQ(formatDuration(Object::integer(1), Object::undefined_name("t")), std::string(10, ' '));
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(formatDuration(Object::text("x"), Object::integer(1)), "--------");
    EXPECT_EQ(log.take(), "WARNING:formatTime timestamp error 'x'\n");
    // An integer beyond int64 is quoted as int() gave it.
    EXPECT_EQ(formatDuration(Object::number(1e20), Object::text("x")), "--------");
    // The warning quotes the first argument, here already coerced, although it is the second one
    // that fails.
    EXPECT_EQ(log.take(), "WARNING:formatTime timestamp error '100000000000000000000'\n");
}

TEST(Filters, IsDurationSignificantComparesUncoercedDifferences) {
    // The limit is a difference above 3: 13 - 10 is not significant, 13.01 - 10 is. Nothing is cut
    // to an integer, and bad input throws instead of giving a text of dashes.
    EXPECT_FALSE(isDurationSignificant(Object::integer(13), Object::integer(10)));
    EXPECT_TRUE(isDurationSignificant(Object::number(13.01), Object::integer(10)));
    EXPECT_TRUE(isDurationSignificant(Object::number(13.5), Object::integer(10)));
    EXPECT_FALSE(isDurationSignificant(Object::integer(5), Object::integer(10)));
    EXPECT_EQ(outcome([] { return isDurationSignificant(Object::undefined_name("end"), Object::integer(1)); }),
              "!UndefinedError: 'end' is undefined");
    EXPECT_EQ(outcome([] { return isDurationSignificant(Object::text("5"), Object::integer(1)); }),
              "!TypeError: unsupported operand type(s) for -: 'str' and 'int'");
}

}  // namespace
}  // namespace quvenor::reporting
