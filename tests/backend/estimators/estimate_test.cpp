// The duration text, the TimeEstimate document and the estimate formulas, against python3's own
// arithmetic and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "backend/estimators/estimate.hpp"
#include "backend/model/command_frame.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::estimators {
namespace {

// Checks the duration text, the one-key estimate documents and the time formulas behind them.
// Expected values are either written out or computed by a Python script that is fed or given the
// same numbers. Most formula results are compared exactly, many through float_repr, whose text
// differs as soon as two doubles differ. The order of arithmetic operations therefore matters as
// much as the formula.
const char* const PY_DURATION =
    "import sys\n"
    "for line in sys.stdin:\n"
    "    T = float(line)\n"
    "    print('{:.0f}d {:.0f}h {:.0f}m {:.0f}s'.format(T // 86400, (T % 86400) // 3600, ((T % 86400) % 3600) // 60, T % 60))\n";

TEST(DurationText, NamedCases) {
    // Days, hours and minutes are floored, and only the seconds are rounded, without a carry:
    // 119.7 gives 1m and 59.7, shown as 60s. Flooring goes downwards for negatives: -100 is -1 day
    // plus 86300 s, which is 23h 58m 20s.
    const std::vector<std::pair<double, std::string>> cases = {
        {90061.4, "1d 1h 1m 1s"},   {119.7, "0d 0h 1m 60s"}, {3600.0, "0d 1h 0m 0s"},
        {0.4, "0d 0h 0m 0s"},       {-100.0, "-1d 23h 58m 20s"}, {96.48030989762445, "0d 0h 1m 36s"},
        {-0.0, "-0d 0h 0m 0s"},     {59.5, "0d 0h 0m 60s"},  {86400.0 * 400 + 0.5, "400d 0h 0m 0s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(model::duration_text(seconds), text) << seconds;
}

TEST(DurationText, AgreesWithPython) {
    // The halves are ties that round to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both
    // give 2.
    const std::vector<double> values = {0.0, -0.0, 1e-9, 0.5, 1.5, 2.5, 59.49, 59.5, 3599.5, 86399.7, -0.4, -59.5,
                                        -86400.0, -1e6 - 0.25, 1e9 + 0.5, 123456.789, 7.0 * 86400 - 1e-7};
    std::string input;
    std::string ours;
    for (double v : values) {
        // The repr text reads back as the same double, sign of zero included, so both sides format
        // identical values.
        input += core::py::float_repr(v) + "\n";
        ours += model::duration_text(v) + "\n";
    }
    EXPECT_EQ(ours, testing::python(PY_DURATION, input));
}

TEST(TimeEstimateDocument, OneKeyUnroundedFloat) {
    EXPECT_EQ(time_estimate(BUILD_KEY, 96.48030989762445), "{\"estimate_build_secs\": 96.48030989762445}");
    // A whole number keeps its ".0", as Python writes a float.
    EXPECT_EQ(time_estimate(PRIMING_KEY, 1.0), "{\"estimate_priming_sec\": 1.0}");
    EXPECT_EQ(time_estimate(RIGOR_KEY, 0.0), "{\"estimate_rigor_secs\": 0.0}");
    EXPECT_EQ(time_estimate(RIGOR_KEY, -1.5e-07), "{\"estimate_rigor_secs\": -1.5e-07}");
}

TEST(EstimateFormulas, PrimingExampleIsExact) {
    // 2.0 x 3 x ln 3 x 12.5 is about 82.396; adding the load time 1.5 and multiplying by 1.15
    // gives about 96.480.
    EXPECT_EQ(core::py::float_repr(priming_estimate(2.0, 3, 1.5)), "96.48030989762445");
    // One class with a network file: ln 1 = 0 leaves the load term.
    EXPECT_EQ(priming_estimate(2.0, 1, 1.5), 1.15 * 1.5);
}

// The build, rigor and priming formulas with injected times, against python3 evaluating the
// written formulas with the same numbers.
TEST(EstimateFormulas, AgreeWithPythonArithmetic) {
    // The row counts and unit times here must stay equal to the literals in the script below,
    // where they are n, n_val, fh, bh, fo and bo.
    const Rows rows{200.0, 50.0};
    const UnitTimes hidden{3.1e-7, 2.7e-7};
    const UnitTimes output{1.3e-7, 9.1e-8};
    const double shuffle = 4.4e-6;
    const double load = 0.0123;
    const double pre = 0.0456;
    std::ostringstream ours;
    // With m = 0 the hidden term vanishes and the output unit alone makes up the time.
    for (std::int64_t m : {0, 1, 7}) {
        const double hidden_term = hidden_units_term(m, rows, hidden, shuffle);
        // The output unit's share is added to the hidden term, in the same order as the script's
        // time_estim, because regrouping a floating-point sum can change its last digit.
        const double units = with_output_unit(hidden_term, rows, output, shuffle);
        // The rigor formula multiplies by seeds - 1, so 0 gives a negative estimate and 1 gives
        // zero; both are kept as they come.
        for (std::int64_t seeds : {0, 1, 2, 10})
            ours << core::py::float_repr(build_estimate(load, pre, seeds, units)) << " "
                 << core::py::float_repr(rigor_estimate(1.75, 3, rigor_build_times(pre, units), load, seeds)) << "\n";
    }
    ours << core::py::float_repr(priming_estimate(0.37, 5, load)) << "\n";
    const std::string python = testing::python(
        "import math\n"
        "n, n_val, fh, bh, fo, bo, s, load, pre = 200, 50, 3.1e-7, 2.7e-7, 1.3e-7, 9.1e-8, 4.4e-6, 0.0123, 0.0456\n"
        "for m in (0, 1, 7):\n"
        "    numrun = n * math.log(n)\n"
        "    time_estim = m * (numrun * 1.1 * (fh + bh) + s + (2 * n + n_val) * fh)\n"
        "    num = n * math.log(n)\n"
        "    time_estim += num * 1.1 * (fo + bo) + 1.1 * (n + n_val) * fo + s\n"
        "    for seeds in (0, 1, 2, 10):\n"
        "        build = (pre + load) * 1.1 + seeds * time_estim * 1.1\n"
        "        build_times = pre * 1.1 + time_estim * 1.1\n"
        "        primetime = 12.5 * (1.75 * 3 * math.log(3))\n"
        "        rigor = (primetime * 1.1 + build_times * 1.1 + load * 1.1) * (seeds - 1)\n"
        "        print(repr(build), repr(rigor))\n"
        "c = 5\n"
        "print(repr(1.15 * (0.37 * c * math.log(c) * 12.5 + load)))\n");
    EXPECT_EQ(ours.str(), python);
}

TEST(EstimateFormulas, SeedCountScalesOnlyTheUnitTerms) {
    EXPECT_EQ(build_estimate(1.0, 2.0, 0, 5.0), (2.0 + 1.0) * 1.1);
    // Preparation and load time cancel out, leaving two seeds of 5.0 each times 1.1, which is 11.
    EXPECT_EQ(build_estimate(1.0, 2.0, 2, 5.0) - build_estimate(1.0, 2.0, 0, 5.0), 2 * 5.0 * 1.1);
    EXPECT_EQ(rigor_estimate(1.0, 2, 3.0, 4.0, 1), 0.0);
    EXPECT_LT(rigor_estimate(1.0, 2, 3.0, 4.0, 0), 0.0);
}

TEST(EstimateFormulas, CapOnUnits) {
    EXPECT_EQ(cap_units(100, 1000.0, 2), 9);  // int(ln 1000 / ln 2) = int(9.97)
    EXPECT_EQ(cap_units(3, 1000.0, 2), 3);
    // ln 2 / ln 3 is about 0.63 and truncates to 0, so the cap can rule out every unit.
    EXPECT_EQ(cap_units(5, 2.0, 3), 0);
    try {
        // The cap divides by the logarithm of the class count, and ln 1 is 0.
        cap_units(5, 200.0, 1);
        FAIL() << "one class must not divide";
    } catch (const core::ZeroDivisionError& e) {
        EXPECT_STREQ(e.what(), "float division by zero");
    }
    EXPECT_THROW(divide(1.0, 0.0), core::ZeroDivisionError);
    // Follows Python's int(): infinity and NaN raise different kinds of error.
    EXPECT_THROW(py_int(INFINITY), core::OverflowError);
    EXPECT_THROW(py_int(NAN), core::ValueError);
}

}  // namespace
}  // namespace quvenor::estimators
