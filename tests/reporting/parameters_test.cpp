// The parameter documentation table and its filters.
#include <gtest/gtest.h>

#include "core/pytext.hpp"
#include "reporting/digits.hpp"
#include "reporting/filters.hpp"
#include "reporting/parameters.hpp"
#include "support/python_oracle.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::LogCapture;

std::string entry_of(const char* token) { return templating::to_repr(get_parameter(Object::text(token))); }

// Sorts the keys by is_simple in the table's own order: 20 "yes", 23 "no" and 2 others make 45.
// Ten options also stand under a second, short key (h, v, o, cm, nc, l, f, e, O, rank), which
// leaves 35.
TEST(Params, TableHoldsFortyFiveKeysForThirtyFiveOptions) {
    const core::Dict& table = parameters();
    EXPECT_EQ(table.size(), 45u);
    std::string by_kind[3];
    for (const auto& [key, entry] : table) {
        EXPECT_EQ(entry.size(), 5u);
        const std::string& kind = entry["is_simple"].as_str();
        by_kind[kind == "yes" ? 0 : kind == "no" ? 1 : 2] += key.as_str() + " ";
        EXPECT_EQ(entry["link"], table.at("help")["link"]);
    }
    EXPECT_EQ(by_kind[0], "help h headerless vv v quiet biasmeter measureonly Wall pedantic nofun yes modelonly "
                          "riskoverfit nopriming novalidation balance important_columns magic cleanonly ");
    EXPECT_EQ(by_kind[1], "output o classmapping cm nclasses nc language l target nsamples ignorecolumns "
                          "ignorelabels json forcemodel f effort e optimize O stopat runlocalonly server port ");
    EXPECT_EQ(by_kind[2], "attributerank rank ");
    // The raw string keeps the backslash before each double quote: the description itself holds
    // both characters.
    EXPECT_EQ(table.at("cm")["desc"].as_str(),
              R"(Manually map class labels to contiguous numeric range. Json format. Example: {\"F\":0,\"T\":1})");
    for (const char* key : {"server", "port", "magic", "cleanonly"}) EXPECT_EQ(table.at(key)["desc"].as_str(), "");
}

TEST(Params, GetParameterLooksUpOptionTokens) {
    const std::string output = "{'longname': 'output', 'shortname': 'o', 'is_simple': 'no', 'desc': 'Output "
                               "predictor filename.', 'link': " +
                               core::py::repr(parameters().at("o")["link"]) + "}";
    EXPECT_EQ(entry_of("-o"), output);
    EXPECT_EQ(entry_of("--output"), output);
    EXPECT_EQ(entry_of("-O"), entry_of("-optimize"));
    EXPECT_EQ(entry_of("-cm"), entry_of("-classmapping"));
    EXPECT_EQ(entry_of("---json"), entry_of("-json"));
    // Guards the comparison above, which two unknown tokens, both None, would pass as well.
    EXPECT_NE(entry_of("-json"), "None");
    EXPECT_EQ(parameters().at("v")["longname"].as_str(), "vv");

    LogCapture log;
    // A token that starts with a dash but names no option gives None without a log entry; one with
    // no leading dash, the empty text included, also leaves a debug message.
    for (const char* token : {"-V", "-1", "-", "-version"}) EXPECT_EQ(entry_of(token), "None") << token;
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(entry_of("train.csv"), "None");
    EXPECT_EQ(entry_of(""), "None");
    EXPECT_EQ(log.take(), "DEBUG:train.csv is not a parameter\nDEBUG: is not a parameter\n");
}

// False needs a first text of exactly -rank and a second text of digits, U+0663 included. The long
// spelling, two dashes, an empty text, an undefined value and the integer 5 all give true.
TEST(Params, DecodeMaybeParamOnlyTakesDigitsAfterRank) {
    const auto simple = [](Object a, Object b) { return decode_maybe_param(a, b); };
    EXPECT_FALSE(simple(Object::text("-rank"), Object::text("5")));
    EXPECT_FALSE(simple(Object::text("-rank"), Object::text("12")));
    EXPECT_FALSE(simple(Object::text("-rank"), Object::text("\u0663")));
    EXPECT_TRUE(simple(Object::text("-rank"), Object::text("-target")));
    EXPECT_TRUE(simple(Object::text("-rank"), Object::text("x5")));
    EXPECT_TRUE(simple(Object::text("-attributerank"), Object::text("5")));
    EXPECT_TRUE(simple(Object::text("--rank"), Object::text("5")));
    EXPECT_TRUE(simple(Object::text("-target"), Object::text("5")));
    EXPECT_TRUE(simple(Object::text("-rank"), Object::text("")));
    EXPECT_TRUE(simple(Object::text("-rank"), Object::undefined_name("next")));
    EXPECT_TRUE(simple(Object::text("-rank"), Object::integer(5)));
}

TEST(Params, DescribeParameterNeverHasAValue) {
    for (const char* name : {"output", "o", ""}) EXPECT_TRUE(describeParameter(Object::text(name)).is_none());
}

TEST(Params, DigitsAreWhatStrIsdigitAccepts) {
    std::string ranges;
    char32_t start = 0;
    bool in = false;
    // Runs one past the last code point, 0x10FFFF, where digit is forced to false, so that a range
    // still open there is closed and written. The digits 0 to 9 come out as "48-57 ".
    for (char32_t c = 0; c <= 0x110000; ++c) {
        const bool digit = c < 0x110000 && is_digit(c);
        if (digit && !in) start = c;
        if (!digit && in) ranges += std::to_string(start) + "-" + std::to_string(c - 1) + " ";
        in = digit;
    }
    // Python walks the same bounds and writes the same format, trailing space included, so the two
    // texts compare whole. Its own Unicode tables decide the expected ranges.
    const std::string expected = quvenor::testing::python(R"PY(
out, start = [], None
for c in range(0x110001):
    d = c < 0x110000 and chr(c).isdigit()
    if d and start is None: start = c
    if not d and start is not None: out.append("%d-%d" % (start, c - 1)); start = None
print(" ".join(out) + " ", end="")
)PY");
    EXPECT_EQ(ranges, expected);
}

}  // namespace
}  // namespace quvenor::reporting
