// The password rules against Python's float arithmetic, and the texts of a refusal.
#include <gtest/gtest.h>

#include "cloud/tovrel.hpp"
#include "cloud/tovrel_fixture.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cloud {
namespace {

using testing::TovrelTest;

// `length` characters from `first`, neighbours `step` apart (alternating up and down when `zigzag`).
std::string steps(char32_t first, int step, int length, bool zigzag = false) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        // With start '0' and step 7 the text runs 0, 7, >, E and so on; a zigzag from 'a' gives a,
        // h, a, h. Either way all neighbours lie the same distance apart.
        const int offset = zigzag ? (i % 2) * step : i * step;
        core::utf8::append(text, first + static_cast<char32_t>(offset));
    }
    return text;
}

class TovrelPassword : public TovrelTest {};

TEST_F(TovrelPassword, StrengthMatchesPythonsArithmetic) {
    // Covers the lengths below two that score 0.0, equal neighbours, falling sequences, and
    // characters of one to four UTF-8 bytes, where counting bytes instead of code points would
    // change the result.
    std::vector<std::string> texts = {"", "a", "ab", "aaaaaaaaaa", "Zoë straße €5 𝄞!", "ba", "zyxwvutsrq"};
    for (int step : {7, 8, 63, 64}) {
        for (int length = 10; length <= 20; ++length) texts.push_back(steps(U'0', step, length));
        texts.push_back(steps(U'a', step, 12, true));
    }
    core::Value list = core::Value::list();
    std::string ours;
    for (const auto& t : texts) {
        list.append(t);
        // Printed as Python's repr, so the comparison is exact to the last bit, with no tolerance.
        ours += core::py::float_repr(passwd_strength(t)) + "\n";
    }
    // The strength is the average of log2(distance + 1) over neighbouring pairs, as a percentage
    // of 6. The order of the operations matters, since it decides the last digits.
    const std::string expected = quvenor::testing::python(
        "import json, math, sys\n"
        "for s in json.loads(sys.stdin.read()):\n"
        "    if len(s) < 2:\n"
        "        print(repr(0.0)); continue\n"
        "    total = 0.0\n"
        "    for a, b in zip(s, s[1:]):\n"
        "        total += math.log(abs(ord(a) - ord(b)) + 1) / math.log(2)\n"
        "    print(repr(total * 100.0 / (6 * (len(s) - 1))))\n",
        core::json::dumps(list));
    EXPECT_EQ(ours, expected);

    // Ten characters make nine pairs of log2(8) = 3, so 27 x 100 / (6 x 9) = 50.
    EXPECT_EQ(core::py::float_repr(passwd_strength(steps(U'0', 7, 10))), "50.0");
    EXPECT_EQ(core::py::float_repr(passwd_strength(steps(U'0', 8, 10))), "52.83208335737187");
    EXPECT_EQ(core::py::float_repr(passwd_strength(steps(U'0', 63, 10))), "100.0");
    // A distance of 63 gives log2(64) = 6 and exactly 100; beyond that the value is not capped.
    EXPECT_EQ(core::py::float_repr(passwd_strength(steps(U'0', 64, 10))), "100.37279688380757");
}

TEST_F(TovrelPassword, ComplexityNeedsTenCharactersAndStrength51) {
    // Nine characters with a strength above 100 fail on length alone.
    EXPECT_FALSE(check_passwd_complexity(steps(U'0', 64, 9)));
    EXPECT_TRUE(logged("log DEBUG Minimum password length must be 10 characters."));
    EXPECT_FALSE(check_passwd_complexity("aaaaaaaaaa"));
    EXPECT_TRUE(logged("log DEBUG Minimum password strength is 51%. Yours is 0.0%"));
    // Steps of 7 and 8 lie on either side of the limit: 50.0 is refused and 52.83 passes below.
    EXPECT_FALSE(check_passwd_complexity(steps(U'0', 7, 10)));
    EXPECT_TRUE(logged("log DEBUG Minimum password strength is 51%. Yours is 50.0%"));
    // Drops the refusals' records, so the empty check below shows that accepted passwords log
    // nothing.
    records.clear();
    EXPECT_TRUE(check_passwd_complexity(steps(U'0', 8, 10)));
    EXPECT_TRUE(check_passwd_complexity(steps(U'а', 64, 10)));  // Cyrillic: ten code points, twenty bytes
    EXPECT_EQ(records, "");
    EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace quvenor::cloud
