// Duration texts: the documented table, and random spans against Python's timedelta text.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "core/pytext.hpp"
#include "frontend/durations.hpp"
#include "support/python_oracle.hpp"

namespace {

using quvenor::frontend::durations::secondsToStr;

TEST(FrontendDurations, SecondsToStrTable) {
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
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> span(0, 300000);
    std::vector<double> values = {0.0000005, 0.0000015, 0.0000025, 1e-7, 0.9999995};
    for (int i = 0; i < 300; ++i) values.push_back(i % 3 ? span(gen) : std::round(span(gen) * 1e6) / 1e6 + 5e-7);
    std::string input, ours;
    for (double v : values) {
        input += quvenor::core::py::repr(quvenor::core::Value(v)) + "\n";
        ours += secondsToStr(v) + "\n";
    }
    const std::string script =
        "import sys, datetime\n"
        "for line in sys.stdin.read().split():\n"
        "    s = str(datetime.timedelta(seconds=float(line)))\n"
        "    a, b, c = s.split(':', 2)\n"
        "    print(a + ':' + b + ':' + c[:5])\n";
    EXPECT_EQ(ours, quvenor::testing::python(script, input));
}

}  // namespace
