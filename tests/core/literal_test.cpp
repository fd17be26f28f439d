/*
 * Checks the reader of Python literals and the repr that writes them. A long list of texts is read
 * here first, then each text travels with its outcome to one Python run, where ast.literal_eval
 * judges it. Inputs on which the reader has rules of its own are checked directly, and random
 * values must survive being written, read and written again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/pytext_oracle.hpp"
#include "core/utf8.hpp"
#include "core/value.hpp"
#include "support/python_oracle.hpp"

namespace quvenor {
namespace {

using core::Value;
using testing::pytext::clean_run;
using testing::pytext::hex;
namespace py = core::py;

// repr of what the reader made of `text`, or the kind of failure it raised.
std::string read_outcome(const std::string& text) {
    // Success and failure both become a string, so one comparison covers them; the kind has to
    // equal the name of Python's exception class. The message check is not fatal, so the kind is
    // still returned when it fails.
    try {
        return py::repr(py::literal_eval(text));
    } catch (const core::Error& e) {
        if (e.kind() == "ValueError") {
            EXPECT_EQ(std::string(e.what()).rfind("malformed node or string", 0), 0U) << text << ": " << e.what();
        }
        return e.kind();
    }
}

TEST(Literal, AgreesWithAstLiteralEval) {
    // The groups only guide the eye, as Python decides what each text should give. For example {1:
    // 'a', 1.0: 'b', True: 'c'} has three equal keys and reads as {1: 'c'}. The literal "\xc2\xa0"
    // "1" is split because the hex escape would otherwise take in the digit 1.
    const std::vector<std::string> texts = {
        // literals
        "0", "-1", "- 1", "+1", "-(1)", "00", "0_0", "1_000", "0x1F", "0o17", "0b101", "0x_1f", "-0x10",
        "9223372036854775807", "-9223372036854775808", "1.5", "-1.5e-3", "1e5", "1E-5", ".5", "1.", "0e0",
        "09.5", "1_000.5_5", "1e400", "-1e400", "1e-400", "2.675", "True", "False", "None",
        "''", "'it\\'s'", "\"both ' and \\\"\"", "'a' 'b' \"c\"", "'\\x41\\u00e9\\U0001F600\\101\\0\\n\\t\\\\'",
        "'\\a\\b\\f\\v\\r'", "'\\d\\q'", "'\\777'", "'''a\nb'''", "\"\"\"x\"\"\"\"y\"", "'a\\\nb'",
        "'\xc3\xa9\xe6\x97\xa5'", "'\\u2028'", "[]", "()", "{}", "(1,)", "(1)", "((1,))", "1, 2", "1,",
        "[1, 2,]", "(1, 'a', [None])", "[[[[[]]]]]", "{'a': [1, 2.5, (True,)], 3: {'x': None}}",
        "{1: 2, 1: 3}", "{1: 'a', 1.0: 'b', True: 'c'}", "{(1, 2): [3]}", "{'k': -0.0}",
        "[1,\n 2,  # two\n 3]", "\n\n[1]\n", "  \t[1]  ", "(\n1\n,\n)", "1 # trailing", "\r\n1\r\n",
        "[1, \\\n 2]", "\f1",
        // refused: non-literals
        "a", "f(1)", "1+2", "1 - 1", "[1, a]", "x.y", "lambda: 0", "{**a}", "{1: 2, **a}",
        "1 if 1 else 2", "[1 for x in y]", "-True", "--1", "+-1", "-'a'", "-[1]", "-(1,)", "[1][0]",
        "__import__('os').system('echo hi')", "not 1", "1 < 2", "(1, 2) * 3", "'a' % 5",
        // refused: broken syntax
        "", "   ", "[1 2]", "[1,", "(", "{1:}", "(,)", "[,]", "{,}", "'abc", "'a\nb'", "1e", "007",
        "1__0", "1_", "1_.5", "'\\x4'", "'\\u12'", "1\n2", "1;", "\xc2\xa0" "1", "1\xc2\xa0", "0x", "[1)",
        "(1]", "]", "{1: 2", "{1 2}", "\"\"\"open", "1L", std::string(300, '[') + std::string(300, ']'),
        "[1, \\ 2]",
    };
    std::string input;
    // Texts contain blanks and newlines, which separate fields and lines in this input, so both
    // fields go through hex.
    for (const auto& t : texts) input += hex(t) + " " + hex(read_outcome(t)) + "\n";
    // Any Python exception is reduced to its class name. Warnings are silenced because escapes
    // such as '\d' are accepted but draw one.
    std::string out = quvenor::testing::python(std::string(testing::pytext::kPrelude) + R"(
import ast, warnings
warnings.simplefilter('ignore')
n = 0
for line in sys.stdin:
    text, ours = (unhex(f) for f in line.rstrip('\n').split(' '))
    try:
        expected = repr(ast.literal_eval(text))
    except Exception as e:
        expected = type(e).__name__
    check(text, expected, ours)
    n += 1
done(n)
)", input);
    EXPECT_EQ(out, clean_run(texts.size()));
}

// Python refuses bare nan and inf but reads {1, 2}, r'x', 1j and integers of any size, so these
// inputs cannot go through the comparison above.
TEST(Literal, ReadsNanAndInfButNoSetsPrefixesOrHugeInts) {
    Value v = py::literal_eval("[nan, inf, -inf, +inf, -nan]");
    ASSERT_EQ(v.size(), 5U);
    EXPECT_TRUE(std::isnan(v[0].as_float()));
    EXPECT_EQ(v[1].as_float(), HUGE_VAL);
    EXPECT_EQ(v[2].as_float(), -HUGE_VAL);
    EXPECT_EQ(v[3].as_float(), HUGE_VAL);
    EXPECT_TRUE(std::isnan(v[4].as_float()));
    EXPECT_THROW(py::literal_eval("{1, 2}"), core::ValueError);
    EXPECT_THROW(py::literal_eval("r'x'"), core::ValueError);
    EXPECT_THROW(py::literal_eval("1j"), core::ValueError);
    EXPECT_THROW(py::literal_eval("NaN"), core::ValueError);
    // One more than the int64 maximum raises an error here, whereas the JSON reader turns it into
    // a float.
    EXPECT_THROW(py::literal_eval("9223372036854775808"), core::OverflowError);
    EXPECT_THROW(py::literal_eval("[[1]]: 2"), core::SyntaxError);
    EXPECT_THROW(py::literal_eval("{[1]: 2}"), core::TypeError);
}

// A random document of every kind of Value, floats from raw bit patterns.
Value random_value(std::mt19937_64& rng, int depth) {
    // Past depth 2 only the five scalar kinds are drawn, which ends the recursion.
    switch (rng() % (depth > 2 ? 5 : 8)) {
        case 0: return Value();
        case 1: return Value(rng() % 2 == 0);
        case 2: return Value(static_cast<std::int64_t>(rng()));
        case 3: return Value(std::bit_cast<double>(rng()));
        case 4: {
            std::string s;
            for (std::size_t n = rng() % 6; n > 0; --n) {
                char32_t c = static_cast<char32_t>(rng() % (rng() % 2 == 0 ? 0x80 : 0x110000));
                // Surrogates have no place in valid UTF-8. The single quote put in their stead
                // also exercises the choice of quotes in repr.
                if (c >= 0xD800 && c < 0xE000) c = U'\'';
                core::utf8::append(s, c);
            }
            return Value(s);
        }
        case 5: case 6: {
            core::List items;
            for (std::size_t n = rng() % 4; n > 0; --n) items.push_back(random_value(rng, depth + 1));
            return rng() % 2 == 0 ? Value(items) : Value::tuple(items);
        }
        default: {
            Value d = Value::dict();
            // Depth 3 makes the key a scalar; a list as key would raise the TypeError checked
            // above.
            for (std::size_t n = rng() % 4; n > 0; --n) d[random_value(rng, 3)] = random_value(rng, depth + 1);
            return d;
        }
    }
}

TEST(Literal, ReadsBackWhatReprWrites) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 500; ++i) {
        Value v = random_value(rng, 0);
        std::string text = py::repr(v);
        // The second text is compared with the first because NaN is unequal to itself. Raw bit
        // patterns can give nan and inf, so this relies on the reader taking those names.
        EXPECT_EQ(py::repr(py::literal_eval(text)), text);
    }
}

}  // namespace
}  // namespace quvenor
