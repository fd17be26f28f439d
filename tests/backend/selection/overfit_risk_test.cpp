/*
 * Checks attrselect_overfitrisk, which multiplies the chance that guessing beats an accuracy by
 * the number of ways to pick the selected attributes. The first test uses values that can be
 * worked out by hand along with the edge cases; the second sends a set of inputs to scipy and
 * compares the results.
 */
#include "backend/selection/overfit_risk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "core/errors.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::selection {
namespace {

// The fields follow the argument order of attrselect_overfitrisk; the Python script unpacks each
// input line in that same order.
struct Case {
    double numattr, numinstances;
    std::int64_t selected;
    double n_classes, accuracy;
};

TEST(SplitOverfitRisk, WorkedCases) {
    EXPECT_EQ(attrselect_overfitrisk(50, 100, 7, 5, 1.0), 0.0);
    // 0.9 of 10 is 9 right guesses, and only 10 of 10 beats that: 1/1024, times 3 ways to pick one
    // of 3 attributes.
    EXPECT_EQ(attrselect_overfitrisk(3, 10, 1, 2, 0.9), 0.0029296875);
    // More than 6 of 8 right has chance (8 + 1)/256; times 4 attributes that is 36/256 = 0.140625.
    EXPECT_EQ(attrselect_overfitrisk(4, 8, 1, 2, 0.75), 0.140625);
    // 15/22 * 22 is a hair below 15, so the tail starts at 15 right guesses.
    const double at15 = attrselect_overfitrisk(1, 22, 1, 2, 15.0 / 22.0);
    const double at16 = attrselect_overfitrisk(1, 22, 1, 2, 16.0 / 22.0);
    EXPECT_GT(at15, at16);
    EXPECT_EQ(attrselect_overfitrisk(9, 10, 0, 2, 0.9), 1.0 / 1024.0);
    // There is no way to pick 4 of 3 attributes, or -1 of them, so the count and the risk are 0.
    EXPECT_EQ(attrselect_overfitrisk(3, 10, 4, 2, 0.5), 0.0);
    EXPECT_EQ(attrselect_overfitrisk(3, 10, -1, 2, 0.5), 0.0);
    // The count of ways overflows to infinity, and 0 times infinity would be NaN, so a zero tail
    // has to win.
    EXPECT_EQ(attrselect_overfitrisk(2000, 100, 1000, 2, 1.0), 0.0);  // zero tail, infinite count
    EXPECT_TRUE(std::isinf(attrselect_overfitrisk(2000, 100, 1000, 2, 0.5)));
    EXPECT_THROW(attrselect_overfitrisk(3, 10, 1, 0, 0.5), core::ZeroDivisionError);
}

TEST(SplitOverfitRisk, AgreesWithScipy) {
    const Case cases[] = {{10, 100, 1, 2, 0.6},   {200, 1000, 3, 5, 0.3},  {30, 57, 4, 3, 0.5},
                          {1, 22, 1, 2, 15.0 / 22.0}, {100, 100, 2, 5, 0.96}, {40, 10000, 12, 5, 0.2013},
                          {1500, 300, 700, 2, 0.55},  {7, 13, 7, 4, 0.0},     {2000, 100, 1000, 2, 0.5}};
    std::ostringstream input;
    // 17 significant digits carry a double exactly; fewer could move accuracy * n across a whole
    // number and shift the tail.
    input.precision(17);
    for (const auto& c : cases) {
        input << c.numattr << ' ' << c.numinstances << ' ' << c.selected << ' ' << c.n_classes << ' ' << c.accuracy
              << '\n';
    }
    const std::string out = quvenor::testing::python(R"(
import sys, math
from scipy.stats import binom
from scipy.special import comb
for line in sys.stdin:
    a, n, s, k, acc = line.split()
    a, n, s, k, acc = float(a), float(n), int(s), float(k), float(acc)
    tail = 1 - binom.cdf(math.floor(acc * n), n, 1.0 / k)
    print(repr(float(tail * comb(a, s))))
)",
                                                     input.str());
    std::istringstream expected(out);
    for (const auto& c : cases) {
        // Python prints "inf" for an overflowed result, which stod parses but stream extraction
        // into a double does not.
        std::string text;
        expected >> text;
        const double want = std::stod(text);
        const double got = attrselect_overfitrisk(c.numattr, c.numinstances, c.selected, c.n_classes, c.accuracy);
        if (std::isinf(want)) {
            EXPECT_EQ(got, want) << c.numattr << " over " << c.selected;
        } else {
            // The tolerance is relative, so a zero from scipy allows no error at all. That happens
            // for accuracy 0.96 over 100 rows, where the cdf rounds to 1.
            EXPECT_NEAR(got, want, 1e-12 * std::abs(want)) << c.numattr << ' ' << c.numinstances << ' ' << c.accuracy;
        }
    }
}

}  // namespace
}  // namespace quvenor::selection
