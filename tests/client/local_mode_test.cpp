#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backend/commands/all_commands.hpp"
#include "client/facade_fakes.hpp"
#include "client/local/in_process_endpoint.hpp"
#include "client/local_meter.hpp"
#include "client/meter.hpp"
#include "client/xmlrpc_endpoint.hpp"
#include "core/interrupt.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor::testing;
using MeterLocalMode = FacadeFixture;
namespace fs = std::filesystem;

// A cleaned table as the cleaner leaves it: no header row, numbers only, class ids last.
const std::string CLEANED = "1,2,0\n2,1,1\n3,3,0\n4,0,1\n5,5,0\n6,1,1\n";

TEST_F(MeterLocalMode, ConnectsSplitsAndWipesItsPrivateFolder) {
    TempDir data;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string table = data.write("clean.csv", CLEANED);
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
    // The private folder is the only entry of the temporary folder. The table was linked into it,
    // and the split job's rewrite of its input replaced the link, not the user's file.
    const fs::path work = fs::directory_iterator(tmp.path())->path() / ("local" + std::to_string(::getpid()));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / "clean.csv")));
    // The split job ran to its end: the answer is true either way, only its files tell.
    EXPECT_TRUE(fs::is_regular_file(work / "train.csv"));
    EXPECT_TRUE(fs::is_regular_file(work / "val.csv"));
    EXPECT_EQ(Meter::wipe(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(data.read("clean.csv"), CLEANED);

    out.str("");
    Meter::dontconnect("localhost", 8080, true);
    EXPECT_EQ(out.str(), "WARNING: Could not detect a GPU. Neural Network generation will be slow.\n\n");
    EXPECT_FALSE(Meter::terminate());
    Meter::wipe();
}

using Clock = std::chrono::steady_clock;
std::atomic<Clock::rep> job_end{0};

// A build job of a known length that records when it ended.
int build_job(const std::vector<std::string>&, quvenor::core::commands::JobIO&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    job_end = Clock::now().time_since_epoch().count();
    return 0;
}

// The in-process endpoint, with the time of each isBusy question noted.
class TimedEndpoint : public quvenor::client::InProcessEndpoint {
public:
    TimedEndpoint() : InProcessEndpoint([](std::string_view) { return &build_job; }) {}
    Value call(const std::string& method, const std::vector<Value>& params) override {
        if (method == "isBusy") busy_questions.push_back(Clock::now().time_since_epoch().count());
        return InProcessEndpoint::call(method, params);
    }
    std::vector<Clock::rep> busy_questions;
};

TEST_F(MeterLocalMode, ABuildsWaitEndsWithItsJobAndAsksOnceMore) {
    TempDir work;
    auto local = std::make_shared<TimedEndpoint>();
    local->call("init", {work.path().string()});
    Meter::rpcserver = local;
    Meter::buildXGBModel();
    const auto returned = Clock::now().time_since_epoch().count();
    // No heartbeat pause: the wait ended with the job, the question after it found the backend idle.
    EXPECT_TRUE(pauses.empty());
    ASSERT_GE(local->busy_questions.size(), 2u);
    EXPECT_GE(local->busy_questions.back(), job_end.load());
    EXPECT_LT(std::chrono::duration<double>(Clock::duration(returned - job_end.load())).count(), 0.1);
}

// A measuring job that outlives the Ctrl-C of its caller, then writes into the private folder.
std::string late_folder;
std::atomic<bool> late_writer_ended{false};
int late_writer(const std::vector<std::string>&, quvenor::core::commands::JobIO& io) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::ofstream(late_folder + "/late.okt") << "state";
    io.out << "measured";
    late_writer_ended = true;
    return 0;
}

TEST_F(MeterLocalMode, CtrlCDuringAMeasurementLeavesNoFilesOfItsJob) {
    TempDir data;
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const std::string table = data.write("clean.csv", CLEANED);
    session->logins = {[] { return true; }};
    // The interrupt is the process's: it is put back.
    struct PutBack {
        ~PutBack() { quvenor::core::interrupt::clear(); }
    } put_back;
    install_hooks([](MeterHooks& hooks) {
        hooks.make_local_backend = [] {
            return std::make_shared<quvenor::client::InProcessEndpoint>([](std::string_view) { return &late_writer; });
        };
    });
    Meter::dontconnect("localhost", 8080, true);
    late_folder = (fs::directory_iterator(tmp.path())->path() / ("local" + std::to_string(::getpid()))).string();

    std::thread ctrl_c([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quvenor::core::interrupt::raise_flag();
    });
    EXPECT_THROW(Meter::datameter(table), quvenor::core::Interrupted);
    ctrl_c.join();
    // The exit's clean-up, with the interrupt still pending, waits for the job and then removes
    // what it wrote.
    EXPECT_FALSE(late_writer_ended);
    EXPECT_EQ(Meter::wipe(), std::nullopt);
    EXPECT_TRUE(late_writer_ended);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_EQ(data.read("clean.csv"), CLEANED);
}

TEST(MeterCloudEndpoint, LeavesTheHeartbeatPauseToTheFacade) {
    const auto before = Clock::now();
    EXPECT_FALSE(quvenor::client::XmlRpcEndpoint("https://localhost:1").wait_while_busy(std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
