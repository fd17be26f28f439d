// The column formatters against their definitions evaluated by python3: the same format text
// built from str(width) and str(precision), the same fallbacks and the same warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "support/python_oracle.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::LogCapture;
using testing::outcome;

// Values as JSON; the object {"undefined": null} stands for the template language's undefined.
const char* const kValues = R"([0, 5, -7, 123456789, 0.1234, 2.675, 0.125, 12.5, 123.0, -0.0123, NaN,
    Infinity, -Infinity, -0.0, 1e-05, 1e+16, true, false, "0.5", " 17 ", "3.5", "abc", "", "1_000",
    "nan", "-inf", "\u0661\u0662", null, [1, "a"], {"a": 1}, {"undefined": null}])";
// Width is put into the format text as text, so -3 reads as the sign option "-" followed by width
// 3. After the "+" of percentChange, the second sign makes the format invalid; 0 reads as a zero
// flag without a width.
const char* const kWidths = "[0, 4, 8, 12, -3]";
// A precision of -1 makes a format text Python rejects, which drives the percent and float
// formatters into their warning and dashes. As a row of -3 dashes is empty, the two negative cases
// together leave only the warning.
const char* const kPrecisions = "[0, 1, 2, 4, -1]";

// Turns the marker object into a real undefined; the script does the same on its side. The marker
// is recognised by its key, so {"a": 1} stays an ordinary dict.
Object from_json(const core::Value& v) {
    if (v.is_dict() && v.contains("undefined")) return Object::undefined_name("x");
    return Object::own(v);
}

// Outcomes come out in a fixed order: per value and width first rightInt and rightStr, then per
// precision percent, percentChange, percent100 and rightFloat. The C++ loops must follow it, since
// results carry no names. Each outcome is the returned text or "!Kind: message", followed by its
// warnings on lines of their own. None is blank for percent but fails the division in percent100,
// so there it gives dashes and a warning.
const char* const kDefinitions = R"PY(
import json, sys

class Undefined:
    def __str__(self): return ""
    def __format__(self, spec):
        if spec: raise TypeError("unsupported format string passed to Undefined.__format__")
        return ""

log = []
def warning(text): log.append("WARNING:" + text)
def is_undefined(x): return isinstance(x, Undefined)

def percent(number, width=8, precision=2):
    try:
        if is_undefined(number) or number is None: return " " * width
        if isinstance(number, (int, str)): number = float(number)
        return ("{:>" + str(width) + "." + str(precision) + "%}").format(number)
    except Exception:
        warning("formatting conversion error '" + str(number) + "' to float")
        return "-" * width

def percentChange(number, width=8, precision=2):
    try:
        if is_undefined(number) or number is None: return " " * width
        if isinstance(number, (int, str)): number = float(number)
        return ("{:>+" + str(width) + "." + str(precision) + "%}").format(number)
    except Exception:
        warning("formatting conversion error '" + str(number) + "' to float")
        return "-" * width

def percent100(number, width=8, precision=2):
    try:
        if is_undefined(number): return " " * width
        if isinstance(number, (int, str)): number = float(number)
        return percent(number / 100, width, precision)
    except Exception:
        warning("formatting conversion error '" + str(number) + "' to float")
        return "-" * width

def rightInt(number, width=8):
    try:
        if is_undefined(number): return " " * width
        if isinstance(number, (float, str)): number = int(number)
        return ("{:>" + str(width) + "d}").format(number)
    except Exception:
        warning("formatting conversion error '" + str(number) + "' to int")
        return "-" * width

def rightFloat(number, width=8, precision=2):
    try:
        if is_undefined(number): return " " * width
        if isinstance(number, (int, str)): number = float(number)
        return ("{:>" + str(width) + "." + str(precision) + "f}").format(number)
    except Exception:
        warning("formatting conversion error '" + str(number) + "' to float")
        return "-" * width

def rightStr(label, width=9):
    if is_undefined(label): return " " * width
    return ("{:>" + str(width) + "}").format(label)

def outcome(f, *args):
    del log[:]
    try:
        r = f(*args)
    except Exception as e:
        r = "!%s: %s" % (type(e).__name__, e)
    return r + "".join("\n" + line for line in log)

spec = json.loads(sys.stdin.read())
values = [Undefined() if isinstance(v, dict) and "undefined" in v else v for v in spec["values"]]
out = []
for v in values:
    for w in spec["widths"]:
        out.append(outcome(rightInt, v, w))
        out.append(outcome(rightStr, v, w))
        for p in spec["precisions"]:
            for f in (percent, percentChange, percent100, rightFloat):
                out.append(outcome(f, v, w, p))
print(json.dumps(out))
)PY";

// Compares the C++ formatters with the Python definitions over all combinations: 31 values by 5
// widths, with 2 calls plus 4 for each of 5 precisions, make 3410 outcomes. Adding a value or
// width above needs no change here, because both sides read the same texts.
TEST(Filters, NumberFormattersMatchTheirPythonDefinitions) {
    const core::Value values = core::json::parse(kValues), widths = core::json::parse(kWidths),
                      precisions = core::json::parse(kPrecisions);
    // Joins the raw JSON texts instead of dumping the parsed values, so Python reads the numbers
    // exactly as written, including NaN and Infinity.
    const std::string input = std::string("{\"values\": ") + kValues + ", \"widths\": " + kWidths +
                              ", \"precisions\": " + kPrecisions + "}";
    const core::Value expected = core::json::parse(quvenor::testing::python(kDefinitions, input));

    LogCapture log;
    // Position in the expected list, moved on by one for each check; a call left out or swapped
    // would shift everything after it.
    std::size_t at = 0;
    auto check = [&](const char* name, std::string got, const std::string& args) {
        // ASSERT_LT returns from the lambda only and not from the test; it keeps the index inside
        // the list, and the loops go on.
        ASSERT_LT(at, expected.size());
        // The formatter has already run while the arguments of check were built, so the log now
        // holds its warnings and no others, as each earlier check emptied it.
        std::string logged = log.take();
        if (!logged.empty()) {
            // The log ends each record with a line feed, while the script puts one before each, so
            // the last is removed and one is added in front.
            logged.pop_back();
            got += "\n" + logged;
        }
        EXPECT_EQ(got, expected[at].as_str()) << name << "(" << args << ")";
        ++at;
    };
    for (const core::Value& v : values.as_list()) {
        const Object value = from_json(v);
        for (const core::Value& w : widths.as_list()) {
            const Object width = Object::own(w);
            const std::string args = core::json::dumps(v) + ", " + core::json::dumps(w);
            check("rightInt", outcome([&] { return rightInt(value, width); }), args);
            check("rightStr", outcome([&] { return rightStr(value, width); }), args);
            for (const core::Value& p : precisions.as_list()) {
                const Object precision = Object::own(p);
                const std::string all = args + ", " + core::json::dumps(p);
                check("percent", outcome([&] { return percent(value, width, precision); }), all);
                check("percentChange", outcome([&] { return percentChange(value, width, precision); }), all);
                check("percent100", outcome([&] { return percent100(value, width, precision); }), all);
                check("rightFloat", outcome([&] { return rightFloat(value, width, precision); }), all);
            }
        }
    }
    // Catches outcomes that Python produced and the loops above did not ask for.
    EXPECT_EQ(at, expected.size());
}

// Literal results for the default columns, readable without Python: eight characters for numbers,
// nine for rightStr and two decimals.
TEST(Filters, DefaultColumnsAndTheirEdges) {
    EXPECT_EQ(percent(Object::number(0.1234)), "  12.34%");
    EXPECT_EQ(percent(Object::number(123.0)), "12300.00%");  // wider than the column, not cut
    EXPECT_EQ(percentChange(Object::number(0.05)), "  +5.00%");
    EXPECT_EQ(percent100(Object::integer(50)), "  50.00%");
    // Conversion to int cuts toward zero, so -3.7 becomes -3 and not -4.
    EXPECT_EQ(rightInt(Object::number(-3.7)), "      -3");
    // The double nearest to 2.675 lies slightly below it, so two decimals give 2.67 and not 2.68.
    EXPECT_EQ(rightFloat(Object::number(2.675)), "    2.67");
    // With a width, Python formats a bool as the integer it is, so True shows as 1.
    EXPECT_EQ(rightStr(Object::boolean(true)), "        1");
    EXPECT_EQ(rightStr(Object::undefined_name("x"), Object::integer(12)), std::string(12, ' '));
    // The "-" of -3 is taken as a sign option and leaves width 3, which the six characters of
    // 50.00% already exceed, so nothing is padded.
    EXPECT_EQ(percent(Object::number(0.5), Object::integer(-3), Object::integer(2)), "50.00%");
    // rightStr handles undefined but catches no errors, so None raises here where the number
    // formatters would fall back to blanks or dashes.
    EXPECT_EQ(outcome([] { return rightStr(Object::none()); }),
              "!TypeError: unsupported format string passed to NoneType.__format__");
}

// The result is the logarithm rounded up, so exact powers of ten fall one below their count of
// digits: 1000 gives 3 and 1001 gives 4. Below 1 it goes to 0 and under, as 0.05 has the logarithm
// -1.3 and gives -1. Undefined gives 10.
TEST(Filters, CountDigitsIsTheCeilingOfTheDecimalLogarithm) {
    const std::pair<Object, std::string> cases[] = {
        {Object::undefined_name("n"), "10"},
        {Object::integer(1), "0"},
        {Object::integer(9), "1"},
        {Object::integer(10), "1"},
        {Object::integer(11), "2"},
        {Object::integer(100), "2"},
        {Object::integer(101), "3"},
        {Object::integer(1000), "3"},
        {Object::integer(1001), "4"},
        {Object::number(2.5), "1"},
        {Object::number(0.5), "0"},
        {Object::number(0.05), "-1"},
        {Object::boolean(true), "0"},
        {Object::integer(0), "!ValueError: math domain error"},
        {Object::integer(-5), "!ValueError: math domain error"},
        {Object::number(std::nan("")), "!ValueError: cannot convert float NaN to integer"},
        {Object::number(std::numeric_limits<double>::infinity()), "!OverflowError: cannot convert float infinity to integer"},
        {Object::text("5"), "!TypeError: must be real number, not str"},
        {Object::none(), "!TypeError: must be real number, not NoneType"},
    };
    // Zero and negatives fail in the logarithm itself, while NaN and infinity pass through it and
    // fail only when the result is made an integer, hence the different messages.
    for (const auto& [number, expected] : cases)
        EXPECT_EQ(outcome([&] { return countDigits(number); }), expected) << templating::to_repr(number);
}

}  // namespace
}  // namespace quvenor::reporting
