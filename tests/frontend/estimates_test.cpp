// Build-time estimates recorded in the run report.
#include "frontend/estimates.hpp"

#include <gtest/gtest.h>

#include "core/pytext.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"

namespace {

using namespace quvenor;

TEST(FrontendEstimates, LimitsFallIntoTheNextRow) {
    // The counts stand on both sides of each limit: 9999 is still "a few seconds" and 10000
    // already belongs to the next row.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "a few seconds"},         {9999, "a few seconds"},  {10000, "less than a minute"},
        {999999, "less than a minute"}, {1000000, "a few minutes"}, {9999999, "a few minutes"},
        {10000000, "hours"},
    };
    for (const auto& [n, text] : cases) {
        // The report is new for each count, so the section compared below can hold only the entry
        // of this call.
        runreport::FreshRunReport report;
        frontend::estimates::estimateMETime(n);
        EXPECT_EQ(core::py::repr(runreport::get_session_value("estimate_decision_tree")),
                  "{'prime_time_estimate': '" + text + "'}")
            << n;
    }
}

TEST(FrontendEstimates, ASecondVerbAddsItsEntry) {
    runreport::FreshRunReport report;
    // Without a verb the entry is named after "prime".
    frontend::estimates::estimateMETime(500);
    frontend::estimates::estimateMETime(250000, "train", true);
    // The second call must extend the section and keep the first entry in front. 250000 lies
    // between 10000 and 999999, hence "less than a minute".
    EXPECT_EQ(core::py::repr(runreport::get_session_value("estimate_decision_tree")),
              "{'prime_time_estimate': 'a few seconds', 'train_time_estimate': 'less than a minute'}");
}

}  // namespace
