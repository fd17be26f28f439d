// Local mode with the login, the usage report and the clean-up going to a real stand-in service.
#include <gtest/gtest.h>

#include "backend/commands/all_commands.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "cloud/tovrel.hpp"
#include "e2e/meter/meter_e2e_fixture.hpp"

namespace quvenor::testing::meter_e2e {
namespace {

using MeterE2eLocal = MeterE2e;

// Takes one local session from login to clean-up: the backend commands are registered and the
// in-process backend installed before connecting, then measuring, pinging and wiping are checked
// in turn. Wiping must empty the temporary directory yet leave the user's table as the cleaned
// table.
TEST_F(MeterE2eLocal, LogsInMeasuresReportsUsageAndLeavesNothingBehind) {
    start_cloud();
    backend::register_all_commands();
    client::install_local_backend();

    Meter::dontconnect("localhost", port(), false);
    EXPECT_EQ(out.str(), Meter::about().as_str() + "\nRunning locally.\n" + kNoGpu + "\n");
    const auto* cloud_client = dynamic_cast<cloud::Tovrel*>(Meter::server_tovrel.get());
    ASSERT_NE(cloud_client, nullptr);
    EXPECT_TRUE(cloud_client->loggedin());
    EXPECT_EQ(Meter::tovrel->getToken(), cloud_client->getToken());

    Meter::splitTrainVal(table(), "train.csv", "val.csv", false, false, false, true);
    const core::Value measured = core::json::parse(Meter::datameter(std::nullopt, false, true).as_str());
    EXPECT_EQ(measured["instances"], core::Value(kRows));

    // The zero count beforehand shows that the single ping counted afterwards comes from
    // server_ping and not from the login or the measurement.
    EXPECT_EQ(requests_to("/v0/ping"), 0u);
    Meter::server_ping("localhost", port());
    EXPECT_EQ(requests_to("/v0/ping"), 1u);

    EXPECT_EQ(Meter::wipe(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmpdir()));
    EXPECT_EQ(table_text(), cleaned_table());

    // The stream keeps earlier output, so it is cleared before the second connection, whose last
    // argument leaves only the GPU line.
    out.str("");
    Meter::dontconnect("localhost", port(), true);
    EXPECT_EQ(out.str(), kNoGpu + "\n");
    EXPECT_EQ(Meter::wipe(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmpdir()));
}

}  // namespace
}  // namespace quvenor::testing::meter_e2e
