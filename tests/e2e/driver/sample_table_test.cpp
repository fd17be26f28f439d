// The built-in sample table compiled as a user's training table: measured only.
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

// Copies the table from the source tree into a sandbox, runs the compiler with -measureonly and
// checks the data meter in the JSON report.
TEST(DriverE2eSampleTable, MeasuresAllPassengersInTwoClasses) {
    Sandbox box;
    box.write("titanic_train.csv",
              core::files::read_file(quvenor::testing::source_dir() +
                                     "/src/reporting/templates/titanic_train.csv"));
    const RunResult r = box.run({"titanic_train.csv", "-target", "Survived", "-measureonly", "-json", "r.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const core::Value datameter = box.report()["session"]["datameter"];
    EXPECT_EQ(datameter["instances"].as_int(), 891);
    EXPECT_EQ(datameter["classes"].as_int(), 2);
    const auto& balance = datameter["class_balance"].as_list();
    ASSERT_EQ(balance.size(), 2u);
    // The balance holds shares, so multiplying by the 891 rows gives counts back: 549 / 891 is
    // about 0.616. The two counts add up to 891, and the comparison tolerates the rounding.
    EXPECT_DOUBLE_EQ(balance[0].as_float() * 891, 549);
    EXPECT_DOUBLE_EQ(balance[1].as_float() * 891, 342);
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
