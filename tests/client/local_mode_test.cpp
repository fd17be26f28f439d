#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "client/local_meter.hpp"
#include "client/meter.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor::testing;
using MeterLocalMode = FacadeFixture;
namespace fs = std::filesystem;

TEST_F(MeterLocalMode, ConnectsSplitsAndWipesItsPrivateFolder) {
    TempDir data;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string table = data.write("clean.csv", "a,b,y\n1,2,0\n2,1,1\n3,3,0\n4,0,1\n5,5,0\n6,1,1\n");
    session->logins = {[] { return true; }};
    quvenor::backend::register_all_commands();
    quvenor::client::install_local_backend();
    Meter::dontconnect("localhost", 8080, false);
    const std::string banner = Meter::about().as_str();
    EXPECT_EQ(out.str(), banner + "\nRunning locally.\n"
                                  "WARNING: Could not detect a GPU. Neural Network generation will be slow.\n\n");
    EXPECT_EQ(Meter::tovrel->getToken(), "T");
    EXPECT_NE(dynamic_cast<quvenor::client::LocalMeter*>(Meter::tovrel.get()), nullptr);

    Meter::splitTrainVal(table, "train.csv", "val.csv", false, false, false, true);
    // The private folder is the only entry of the temporary folder; the table is linked into it.
    const fs::path work = fs::directory_iterator(tmp.path())->path() / ("local" + std::to_string(::getpid()));
    EXPECT_TRUE(fs::is_symlink(work / "clean.csv"));
    EXPECT_EQ(Meter::wipe(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(data.read("clean.csv"), "a,b,y\n1,2,0\n2,1,1\n3,3,0\n4,0,1\n5,5,0\n6,1,1\n");

    out.str("");
    Meter::dontconnect("localhost", 8080, true);
    EXPECT_EQ(out.str(), "WARNING: Could not detect a GPU. Neural Network generation will be slow.\n\n");
    EXPECT_FALSE(Meter::terminate());
    Meter::wipe();
}

}  // namespace
