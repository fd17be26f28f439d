// Large tables through the driver: a clean-only run streams the table, so its peak memory does not
// grow with the rows.
#include <gtest/gtest.h>

#include <string>

#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

// `rows` rows of 20 numeric attributes and a two-class label: about 230 bytes a row.
std::string numeric_table(int rows) {
    std::string text;
    for (int c = 0; c < 20; ++c) text += "c" + std::to_string(c) + ",";
    text += "T\n";
    unsigned state = 12345;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 20; ++c) {
            state = state * 1103515245u + 12345u;
            text += std::to_string(static_cast<int>(state % 2000000u) - 1000000) + "." +
                    std::to_string(state % 997u) + ",";
        }
        text += (state >> 16) % 2 ? "yes\n" : "no\n";
    }
    return text;
}

TEST(DriverE2eLargeTable, CleanOnlyPeakMemoryDoesNotGrowWithTheRows) {
    // Held whole, the 100,000 rows would take well over this (2 million cells as texts, and as
    // much again for the cleaned text); streamed, they take a few blocks.
    constexpr long kBoundKb = 40 * 1024;
    Sandbox small, large;
    small.write("in.csv", numeric_table(4));
    large.write("in.csv", numeric_table(100000));
    const std::vector<std::string> args{"in.csv", "-target", "T", "-cleanonly", "-y", "-json", "r.json"};
    const RunResult baseline = small.run(args);
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    const RunResult result = large.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::size_t cleaned_rows = 0;
    for (const std::string& name : large.files())
        if (name.starts_with("clean") && name.ends_with(".csv")) cleaned_rows = lines_of(large.read(name)).size();
    EXPECT_EQ(cleaned_rows, 100000u);
    EXPECT_LT(result.peak_rss_kb - baseline.peak_rss_kb, kBoundKb)
        << "peak " << result.peak_rss_kb << " KiB against " << baseline.peak_rss_kb << " KiB for 4 rows";
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
