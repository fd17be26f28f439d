// The run's temporary names carry the start's local time of day to the microsecond.
#include "frontend/run_files.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace {

using quvenor::frontend::RunFiles;

TEST(FrontendRunFiles, NamedFromTheLocalTimeOfDay) {
    struct Case {
        const char* zone;
        std::int64_t micros_since_epoch;
        const char* stamp;
    } cases[] = {
        {"UTC0", 0, "000000000000"},
        {"UTC0", ((1 * 60 + 2) * 60 + 3) * 1000000LL + 42, "010203000042"},
        {"UTC0", (86400LL * 365 + 86399) * 1000000 + 999999, "235959999999"},
        // Half an hour east of UTC: the local day, not UTC's.
        {"<+0530>-5:30", 0, "053000000000"},
    };
    for (const Case& c : cases) {
        const quvenor::testing::TimeZone zone(c.zone);
        const RunFiles files = RunFiles::at(c.micros_since_epoch);
        EXPECT_EQ(files.cleanfile, std::string("clean") + c.stamp + ".csv") << c.zone << " " << c.micros_since_epoch;
        EXPECT_EQ(files.stubfile, std::string("stub") + c.stamp + ".py") << c.zone << " " << c.micros_since_epoch;
    }
}

}  // namespace
