/*
 * Checks the JSON reader and writer, mostly by putting the same cases to Python's json module and
 * comparing texts. The shared helper sends a whole batch to one Python run and splits the reply,
 * so answers are matched to cases by position alone. Fixed lists cover round trips, key forms,
 * sorting and error messages; a seeded generator then adds random documents and number tokens.
 * Results particular to this reader, such as integers beyond int64 turning into floats, are
 * written out in the tests instead.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/utf8.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::core {
namespace {

using testing::python;

// Runs `per_case` (Python, indented by four blanks, reading `case` as bytes and appending its
// answers to `out`) once for every case and returns the answers in order.
std::vector<std::string> python_per_case(const std::string& per_case,
                                         const std::vector<std::string>& cases) {
    // Cases are joined by NUL bytes, so no case may hold one. The first case is recognised by
    // address, not by content: the cases "" and " " give a NUL and a blank, and the empty one
    // survives the split.
    std::string input;
    for (const auto& c : cases) {
        if (&c != &cases.front()) input += '\0';
        input += c;
    }
    // per_case becomes the loop body. It must end in a newline, or the closing write would run on
    // from its last line.
    std::string script =
        "import sys, json\n"
        "out = []\n"
        "for case in sys.stdin.buffer.read().split(b'\\0'):\n" +
        per_case + "sys.stdout.write('\\0'.join(out))\n";
    std::string answer = python(script, input);
    std::vector<std::string> answers;
    std::size_t start = 0;
    // n answers carry n - 1 NULs, so the loop cuts at each NUL and the piece after the last one is
    // added below it. An empty reply still gives one empty answer.
    for (std::size_t end; (end = answer.find('\0', start)) != std::string::npos; start = end + 1)
        answers.push_back(answer.substr(start, end - start));
    answers.push_back(answer.substr(start));
    return answers;
}

// Python's json.dumps(json.loads(text)), one line and with indent=2, beside ours.
void expect_round_trips_as_python(const std::vector<std::string>& texts) {
    auto expected = python_per_case(
        "    v = json.loads(case)\n"
        "    out += [json.dumps(v), json.dumps(v, indent=2)]\n",
        texts);
    // Text i has its answers at 2 * i and 2 * i + 1; a wrong count stops here, before an index
    // could run past the end.
    ASSERT_EQ(expected.size(), 2 * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Value v = json::parse(texts[i]);
        EXPECT_EQ(json::dumps(v), expected[2 * i]) << texts[i];
        EXPECT_EQ(json::dumps(v, 2), expected[2 * i + 1]) << texts[i];
    }
}

// Even steps open a list, odd ones a dict holding a list, and closers go in front so that they
// mirror the openers. nested(3) is ["x", {"k": [1.5, ["x", {}]]}]. Depth 300 gives 150 + 2 * 150 =
// 450 levels around the inner {}, below the reader's limit of 1000.
std::string nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += i % 2 ? "{\"k\": [1.5, " : "[\"x\", ";
        close = (i % 2 ? "]}" : "]") + close;
    }
    return open + "{}" + close;
}

TEST(JsonRoundTrip, DocumentsReadAndWriteAsPythonDoes) {
    // Some numbers sit on rounding edges. 2.4703282292062328e-324 is just over half the smallest
    // double and becomes 5e-324, while the same text ending in 7 is just under and becomes 0.0.
    // The long 1.000...03125 is exactly halfway between 1.0 and the next double and goes to the
    // even one, 1.0.
    expect_round_trips_as_python({
        "null", "true", "false", "12", "-0", "-0.0", "\"x\"", "[]", "{}", " [ ] ",
        R"({"nan": NaN, "inf": Infinity, "-inf": -Infinity, "list": [NaN, -Infinity]})",
        // integer-valued and extreme floats, exponents in both cases
        "[1.0, 100.0, 1e16, 1E16, 1e-05, 0.0001, 123456789012345.6, 1e22, 1.5e300, 5e-324,"
        " 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1e+2, 1E-2]",
        // decimal texts that are not shortest, and ones beyond the range of doubles
        "[0.1000000000000000055511151231257827,"
        " 1.00000000000000011102230246251565404236316680908203125,"
        " 2.4703282292062328e-324, 2.4703282292062327e-324, 1e400, -1e400, 1e-400, -1e-400,"
        " 1.7976931348623159e308, 0.00000000000000000000000000000000000000012345e-290,"
        " 123456789012345678901234567890.5, 1e999999999999999999999, 0e999999999999999]",
        "[9223372036854775807, -9223372036854775808, 0, 7]",
        // non-ASCII as text and as escapes, astral characters, pairs and lone surrogates
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\","
        " \"\\u00e9\\uD83D\\uDE00\\u2028\", \"\\ud800\", \"x\\udc00y\", \"\\ud800\\ud800\\udc00\","
        " \"\\udbff\\udfff\", \"\\ud800\\u0041\"]",
        // control characters and every short escape
        R"(["\u0000\u0001\u001f\u007f\u0080", "\"\\\/\b\f\n\r\t", "\u0041\u00410"])",
        // repeated keys: the first place, the last value
        " {\"b\" : 1 ,\n\t\"a\" : [ ] , \"c\" : { } , \"b\" : 2.0 }\r\n",
        R"({"a": {"x": 1, "y": [true, false, null]}, "": "", "a\u0000b": 1})",
        nested(300),
    });
}

TEST(JsonParse, KeepsIntAndFloatApartAndWidensIntegersBeyondInt64) {
    Value v = json::parse("[1, 1.0, 1e0, -9223372036854775808, 9223372036854775808, "
                          "-123456789012345678901234567890]");
    EXPECT_TRUE(v[0].is_int());
    EXPECT_TRUE(v[1].is_float());
    EXPECT_TRUE(v[2].is_float());
    // The magnitude 2^63 fits int64 only together with its minus sign; without it, as in the next
    // element, the number becomes a float.
    EXPECT_EQ(v[3].as_int(), INT64_MIN);
    // Python keeps these exact; here they become the nearest float.
    EXPECT_TRUE(v[4].is_float());
    EXPECT_EQ(v[4].as_float(), 9223372036854775808.0);
    EXPECT_EQ(v[5].as_float(), -1.2345678901234568e+29);
}

// Built values with Python's own expression of each.
TEST(JsonDumps, ValuesMatchPython) {
    struct Case {
        Value value;
        std::string python;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In Python -0.0 == False, so those two entries are one: the first key stays with the last
    // value, giving "-0.0": "bool". The dict built here has to merge them the same way.
    std::vector<Case> cases = {
        {Value::dict({{1, "int"}, {1.5, "float"}, {-0.0, 0}, {false, "bool"}, {nullptr, "none"},
                      {nan, "nan"}, {-inf, "-inf"}, {1e16, 1e-5}}),
         "{1: 'int', 1.5: 'float', -0.0: 0, False: 'bool', None: 'none', float('nan'): 'nan',"
         " float('-inf'): '-inf', 1e16: 1e-5}"},
        {Value::tuple({1, Value::tuple(), Value::list({Value::tuple({2.0, "t"})}), Value::dict()}),
         "(1, (), [(2.0, 't')], {})"},
        {Value::list({std::string("\x00\x1f\x7f", 3), "\xF4\x8F\xBF\xBF", "\xED\xA0\x80 lone",
                      "tab\there"}),
         "['\\x00\\x1f\\x7f', '\\U0010ffff', '\\ud800 lone', 'tab\\there']"},
        {Value::dict({{"outer", Value::dict({{"inner", Value::list({1, Value::list()})}})},
                      {"e", Value::dict()}}),
         "{'outer': {'inner': [1, []]}, 'e': {}}"},
    };
    std::vector<std::string> expressions;
    for (const auto& c : cases) expressions.push_back(c.python);
    auto expected = python_per_case(
        "    v = eval(case)\n"
        "    out += [json.dumps(v), json.dumps(v, indent=2), json.dumps(v, indent=0),\n"
        "            json.dumps(v, indent=4, separators=(', ', ':')), "
        "json.dumps(v, separators=(',', ':'))]\n",
        expressions);
    ASSERT_EQ(expected.size(), 5 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Value& v = cases[i].value;
        EXPECT_EQ(json::dumps(v), expected[5 * i]) << cases[i].python;
        EXPECT_EQ(json::dumps(v, 2), expected[5 * i + 1]) << cases[i].python;
        EXPECT_EQ(json::dumps(v, 0), expected[5 * i + 2]) << cases[i].python;
        // Explicit separators are used as given even with an indent, so here each line that ends
        // in an item separator keeps the blank after its comma.
        EXPECT_EQ(json::dumps(v, 4, ", ", ":"), expected[5 * i + 3]) << cases[i].python;
        EXPECT_EQ(json::dumps(v, -1, ",", ":"), expected[5 * i + 4]) << cases[i].python;
    }
}

TEST(JsonDumps, SortKeysOrdersAsPython) {
    // Keys sort by code point: "", B, b, U+00E9, U+FF41, U+1F600. Comparing UTF-16 units would
    // swap the last two, because the surrogate 0xD83D is less than 0xFF41.
    Value texts = Value::dict({{"b", 1}, {"\xC3\xA9", 2}, {"B", Value::dict({{"z", 0}, {"a", 1}})},
                               {"", 3}, {"\xF0\x9F\x98\x80", 4}, {"\xEF\xBD\x81", 5}});
    // Numeric keys sort by value and not by their text, with true counting as 1: -1.5, 0, true,
    // 2.5, 3.
    Value numbers = Value::dict({{3, "a"}, {-1.5, "b"}, {true, "c"}, {0, "d"}, {2.5, "e"}});
    std::string expected = python(
        "import json\n"
        "print(json.dumps({'b': 1, '\\xe9': 2, 'B': {'z': 0, 'a': 1}, '': 3, '\\U0001f600': 4,"
        " '\\uff41': 5}, sort_keys=True, indent=2))\n"
        "print(json.dumps({3: 'a', -1.5: 'b', True: 'c', 0: 'd', 2.5: 'e'}, sort_keys=True))\n"
        "print(json.dumps({None: 1}, sort_keys=True))\n");
    EXPECT_EQ(json::dumps(texts, 2, true) + "\n" + json::dumps(numbers, -1, true) + "\n" +
                  json::dumps(Value::dict({{nullptr, 1}}), -1, true) + "\n",
              expected);
}

TEST(JsonDumps, KeysWithoutJsonFormAreTypeErrors) {
    try {
        json::dumps(Value::dict({{"a", 1}, {Value::tuple({1, 2}), 3}}));
        FAIL() << "no TypeError";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "keys must be str, int, float, bool or None, not tuple");
    }
    // Both keys have a JSON form, so the failure comes from the sort, which cannot order a string
    // against an integer.
    EXPECT_THROW(json::dumps(Value::dict({{"a", 1}, {2, 3}}), -1, true), TypeError);
}

// "Kind: message" of the failure to parse `text`.
std::string parse_failure(const std::string& text) {
    try {
        json::parse(text);
    } catch (const Error& e) {
        return e.kind() + ": " + e.what();
    }
    return "accepted";
}

TEST(JsonParse, MalformedTextsFailAsInPython) {
    const std::vector<std::string> texts = {
        "", " ", "[", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "{\"a\":1 \"b\":2}",
        "{", "{\"a\"", "{\"a\":", "{\"a\":1", "[\"a\",", "{\"a\":}", "[-]", "[.5]", "[+1]",
        "01", "-01", "1.", "1e", "1.5e+", "-", "-I", "-Inf", "nan", "NaNx", "tru", "nul",
        "[1]x", "1 2", "[1]]", "\xEF\xBB\xBF[]",
        "\"abc", "\"a\\", "\"a\\x\"", "\"\\U0041\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\u",
        "\"\\u0041", "\"\\ud800\\u12\"", "\"\\ud800\\udc00", "\"\\ud800\\udc0", "\"\\ud800\\u0041",
        "\"\\ud800\\x\"", "\"\\ud800\\",
        "\"a\x01\"", "[\"\xC3\xA9\n\"]", "\"tab\there\"",
        "\n\n  [1,\n  x]", "[\"\xE2\x82\xAC\xF0\x9F\x98\x80\", x]",
    };
    // The case is decoded before loads sees it. Given bytes, Python would take the leading byte
    // order mark for an encoding sign and accept that text; given a string, it refuses it.
    // Decoding also makes positions count characters: in the last text x is char 7, though it is
    // byte 12.
    auto expected = python_per_case(
        "    try:\n"
        "        json.loads(case.decode('utf-8'))\n"
        "        out.append('accepted')\n"
        "    except json.JSONDecodeError as e:\n"
        "        out.append(str(e))\n",
        texts);
    ASSERT_EQ(expected.size(), texts.size());
    // A text that both sides accept fails too, since "accepted" never equals "ValueError:
    // accepted". The list can therefore hold refused texts only.
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(parse_failure(texts[i]), "ValueError: " + expected[i]) << "input: " << texts[i];
}

TEST(JsonParse, StringsThatAreNotUtf8FailAtTheirFirstBadByte) {
    // Positions count the characters before the bad sequence, and a sequence cut short is reported
    // at its lead byte. In the last case the newline, the quote and one euro sign come first,
    // hence char 3.
    const std::pair<std::string, std::string> cases[] = {
        {"\"\xFF\"", "byte 0xff: line 1 column 2 (char 1)"},
        {"[\"ok\", \"a\xC3\"]", "byte 0xc3: line 1 column 10 (char 9)"},
        {"\"\xED\xA0\x80\"", "byte 0xed: line 1 column 2 (char 1)"},  // an encoded surrogate
        {"\"\xC0\xAF\"", "byte 0xc0: line 1 column 2 (char 1)"},          // overlong
        {"\n\"\xE2\x82\xAC\xE2\x82x\"", "byte 0xe2: line 2 column 3 (char 3)"},
    };
    for (const auto& [text, where] : cases)
        EXPECT_EQ(parse_failure(text), "UnicodeDecodeError: Invalid UTF-8 in string, " + where);
}

TEST(JsonParse, RefusesNestingDeeperThanAThousandLevels) {
    // 1000 open brackets are the most that pass; the 1001st, at char 1000, is refused. The long
    // text below has no closing brackets, so the depth must be checked on the way in and not at
    // the end.
    EXPECT_NO_THROW(json::parse(std::string(1000, '[') + std::string(1000, ']')));
    try {
        json::parse(std::string(100000, '['));
        FAIL() << "no ValueError";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Nesting deeper than 1000 levels: line 1 column 1001 (char 1000)");
    }
}

// Random documents from a seeded generator: Python must read what we write and write it back
// unchanged, and so must we.
class RandomDocument {
public:
    explicit RandomDocument(unsigned seed) : rng_(seed) {}

    Value value(int depth) {
        // At depth 0 only cases 0 to 6 can come up, which are all scalars, and that ends the
        // recursion. Lists and dicts pass on depth - 1, so value(4) nests at most four containers.
        switch (pick(depth > 0 ? 9 : 7)) {
            case 0: return Value();
            case 1: return Value(pick(2) == 1);
            // The random shift spreads the sizes: by 0 it keeps all 64 bits, by 63 it leaves only
            // 0 or -1.
            case 2: return Value(static_cast<std::int64_t>(rng_()) >> pick(64));
            case 3: return Value(std::bit_cast<double>(rng_()));
            case 4: {
                auto whole = static_cast<std::int64_t>(rng_()) >> pick(64);
                return Value(static_cast<double>(whole) / static_cast<double>(1 + pick(1000)));
            }
            case 5:
            case 6: return Value(text());
            case 7: {
                Value list = Value::list();
                for (std::size_t n = pick(6); n > 0; --n) list.append(value(depth - 1));
                return list;
            }
            default: {
                Dict d;
                for (std::size_t n = pick(6); n > 0; --n) d.set(text(), value(depth - 1));
                return Value(std::move(d));
            }
        }
    }

    // A decimal number token of any length and exponent; integers stay within int64.
    std::string number() {
        std::string t = pick(2) ? "-" : "";
        std::size_t form = pick(4);  // integer, fraction, exponent, both
        // Plain integers get at most 18 digits, which always fit int64. Longer ones could turn
        // into floats here while Python keeps them exact, and the texts would differ.
        t += digits(form == 0 ? 1 + pick(18) : 1 + pick(25));
        if (form & 1) t += "." + digits(1 + pick(25));
        if (form & 2) t += "eE"[pick(2)] + std::string(pick(2) ? "-" : "+");
        // Exponents up to 339 in either direction pass the range of doubles, so overflow to
        // infinity and underflow to zero are drawn as well.
        if (form & 2) t += std::to_string(pick(340));
        return t;
    }

private:
    std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

    std::string digits(std::size_t n) {
        // The first digit is 1 to 9 because JSON refuses a leading zero as in 01. One call in
        // eight returns a lone 0 whatever the length asked for.
        std::string d(1, static_cast<char>('1' + pick(9)));
        while (d.size() < n) d += static_cast<char>('0' + pick(10));
        return pick(8) ? d : "0";
    }

    std::string text() {
        std::string s;
        for (std::size_t n = pick(8); n > 0; --n) {
            char32_t cp;
            switch (pick(6)) {
                case 0: cp = pick(0x20); break;                // control characters
                case 1: cp = 0x7F + pick(0xD800 - 0x7F); break;  // DEL, Latin-1 and on
                case 2: cp = 0xD800 + pick(0x2800); break;       // lone surrogates and on
                case 3: cp = 0x10000 + pick(0x100000); break;    // astral
                default: cp = 0x20 + pick(0x5F); break;          // printable ASCII
            }
            // A high surrogate may happen to be followed by a low one. That pair reads back as a
            // single astral character but is written as the same two escapes, so comparing texts
            // still works.
            utf8::append(s, cp);
        }
        return s;
    }

    std::mt19937_64 rng_;
};

TEST(JsonRandom, DocumentsRoundTripThroughPython) {
    RandomDocument random(20240611);
    std::vector<std::string> ours;
    for (int i = 0; i < 40; ++i) ours.push_back(json::dumps(random.value(4), i % 2 ? 2 : -1));

    // Newlines inside strings are escaped, so a raw newline byte shows that the document was
    // indented. An indented scalar or empty container has none, but it is written the same either
    // way.
    auto expected = python_per_case(
        "    out.append(json.dumps(json.loads(case), indent=2 if b'\\n' in case else None))\n",
        ours);
    ASSERT_EQ(expected.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(expected[i], ours[i]);
        // Texts are compared and not values, as a random document may hold NaN, which is unequal
        // to itself.
        EXPECT_EQ(json::dumps(json::parse(ours[i]), i % 2 ? 2 : -1), ours[i]);
    }
}

TEST(JsonRandom, NumberTokensReadAsPythonReadsThem) {
    RandomDocument random(7);
    std::vector<std::string> tokens;
    for (int i = 0; i < 2000; ++i) tokens.push_back(random.number());
    auto expected = python_per_case("    out.append(json.dumps(json.loads(case)))\n", tokens);
    ASSERT_EQ(expected.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(json::dumps(json::parse(tokens[i])), expected[i]) << tokens[i];
}

}  // namespace
}  // namespace quvenor::core
