// The cloud road end to end: quvenor-testhost without the local backend, against a stand-in cloud
// service of the test's own (a free port, a state folder of the test, real ostrelle-server
// backends) whose forcing hooks make the service refuse what a case needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "cloudservice/cloud_harness.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

namespace fs = std::filesystem;
using cloudservice::testing::RunningCloud;
using Lines = std::vector<std::string>;

// The build's default account and its password.
constexpr const char* kDemo = "demo@quvenor.invalid";
constexpr const char* kDemoPassword = "quvenor-demo";

// A stand-in of the test's own with real backends and the given -force hooks.
class CloudService {
public:
    explicit CloudService(const Lines& hooks = {}) : cloud_(state_.file("state"), arguments(hooks)) {}

    // quvenor-testhost on the cloud road, trusting this service's certificates; `env` is added.
    RunOptions road(const std::map<std::string, std::string>& env = {}) const {
        RunOptions options;
        options.testhost = true;
        options.env = {{"QUVENOR_TESTHOST_CANLOCAL", "0"},
                       {"QUVENOR_TESTHOST_CA_FILE", cloud_.statedir() + "/pem/ca.pem"}};
        for (const auto& [name, value] : env) options.env[name] = value;
        return options;
    }
    // `words` followed by the options that name this service.
    Lines command(Lines words) const {
        words.insert(words.end(), {"-server", "localhost", "-port", std::to_string(cloud_.port())});
        return words;
    }
    std::string address() const { return "https://localhost:" + std::to_string(cloud_.port()); }

    // The requests the service has answered, as "METHOD path" lines, with " <status>" when asked.
    Lines requests(bool with_status = false) const {
        Lines lines;
        std::istringstream log(core::files::read_file(cloud_.statedir() + "/requests.log"));
        for (std::string line; std::getline(log, line);) {
            const core::Value entry = core::json::parse(line);
            lines.push_back(entry["method"].as_str() + " " + entry["path"].as_str() +
                            (with_status ? " " + std::to_string(entry["status"].as_int()) : ""));
        }
        return lines;
    }
    // How many of them asked for the per-user `action` (startrpc, terminate, wipe ...).
    long count(const std::string& action) const {
        const Lines all = requests();
        return std::count_if(all.begin(), all.end(), [&](const std::string& r) { return r.ends_with("/" + action); });
    }
    // The remote working folder of the account logged in from `box`.
    fs::path user_folder(const Sandbox& box) const {
        const core::Value key = core::json::parse(box.read(".ostrelle.key"));
        return fs::path(cloud_.statedir()) / "users" / key["userid"].as_str();
    }

private:
    static Lines arguments(const Lines& hooks) {
        Lines args{"-backend", quvenor::testing::build_dir() + "/ostrelle-server"};
        for (const auto& hook : hooks) args.insert(args.end(), {"-force", hook});
        return args;
    }

    TempDir state_;
    RunningCloud cloud_;
};

Lines messages(const core::Value& report, const std::string& mtype) {
    Lines lines;
    for (const core::Value& message : report["messages"].as_list())
        if (message["mtype"].as_str() == mtype) lines.push_back(message["blurb"].as_str());
    return lines;
}

Lines notes(const core::Value& report) { return messages(report, "NOTE"); }



bool printed_basic_report(const RunResult& r) { return r.out.find("Command:") != std::string::npos; }

TEST(DriverE2eCloud, ConnectionRefusalsName39And42) {
    const struct {
        const char* name;
        Lines hooks;
        std::map<std::string, std::string> env;
        int status;
        std::string critical;  // 42 ends with the service's address
        Lines warnings;        // where the case names the cause
        long startrpcs = 0;
    } cases[] = {
        {"no HTTP client", {}, {{"QUVENOR_TESTHOST_CANREMOTE", "0"}}, 39,
         "39 Error: Missing library. Please install the 'requests' library. See: "
         "https://requests.readthedocs.io/en/latest/user/install/", {}, 0},
        {"token login refused", {"token_login=503"}, {}, 42, "42 Error: Unable to connect to cloud service ", {}, 0},
        // The service's own reason for a backend it did not start reaches the user.
        {"backend not started", {"startrpc=500"}, {}, 42, "42 Error: Unable to connect to cloud service ",
         {"the cloud service did not start the backend: status 500: forced"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudService cloud(c.hooks);
        Sandbox box;
        box.write("t.csv", T_CSV);
        const RunResult r = box.run(cloud.command({"t.csv", "-json", "r.json"}), cloud.road(c.env));
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const std::string critical = c.status == 42 ? c.critical + cloud.address() : c.critical;
        EXPECT_EQ(criticals(box.report()), Lines{critical});
        EXPECT_FALSE(printed_basic_report(r)) << r.out;
        if (!c.warnings.empty()) {
            EXPECT_EQ(messages(box.report(), "WARNING"), c.warnings);
        }
        EXPECT_EQ(cloud.count("startrpc"), c.startrpcs);
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
    }
}

TEST(DriverE2eCloud, TerminateAndWipeEndWithTheirStatusesAndDeleteNothingUnlessTheStopIsConfirmed) {
    const struct {
        const char* name;
        Lines hooks;
        const char* command;
        int status;
        Lines criticals;
        Lines notes;
        long wipes;  // delete requests sent
    } cases[] = {
        {"terminate", {}, "TERMINATE", 0, {}, {"Terminate command was sent.", "All cloud processes terminated."}, 0},
        {"terminate not confirmed", {"terminate=500"}, "TERMINATE", 40,
         {"40 Error: Cannot run terminate. Try again."}, {}, 0},
        {"wipe", {}, "wipe", 0, {}, {"Terminate command was sent.", "All cloud files wiped."}, 1},
        {"wipe, stop not confirmed", {"terminate=500"}, "WIPE", 41, {"41 Error: Cannot run wipe. Try again."}, {}, 0},
        {"wipe, delete refused", {"wipe=500"}, "WIPE", 41,
         {"41 Error: Cannot run wipe. Try again."}, {"Terminate command was sent."}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudService cloud(c.hooks);
        Sandbox box;
        const RunResult login = box.run(cloud.command({"LOGIN", kDemo, kDemoPassword}), cloud.road());
        ASSERT_EQ(login.status, 0) << login.out << login.err;
        const fs::path remote = cloud.user_folder(box);
        fs::create_directories(remote);
        std::ofstream((remote / "kept.csv").string()) << "a,T\n1,x\n";

        const RunResult r = box.run(cloud.command({c.command, "-json", "r.json"}), cloud.road());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const core::Value report = box.report();
        EXPECT_EQ(criticals(report), c.criticals);
        EXPECT_EQ(notes(report), c.notes);
        EXPECT_EQ(printed_basic_report(r), c.status == 0) << r.out;
        EXPECT_EQ(cloud.count("wipe"), c.wipes);
        EXPECT_EQ(fs::exists(remote / "kept.csv"), c.status != 0 || c.wipes == 0);
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
    }
}

TEST(DriverE2eCloud, DecisionTreeRunOnTheRemoteBackendWritesAWorkingPredictor) {
    CloudService cloud;
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run(cloud.command({"f.csv", "-target", "T", "-f", "DT", "-y", "-json", "r.json"}), cloud.road());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const core::Value report = box.report();
    EXPECT_EQ(criticals(report), Lines{});
    EXPECT_EQ(cloud.count("startrpc"), 1);
    EXPECT_GE(cloud.count("terminate"), 1);  // the remote backend is stopped at the end
    EXPECT_EQ(report["session"]["compiled_as"], core::Value(" (cloud)"));
    EXPECT_EQ(box.files(), (Lines{".ostrelle.key", "a.py", "f.csv", "r.json"}));
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
    // Nor does the user's remote folder keep what the run sent, which would count against its limit.
    Lines remote;
    for (const auto& entry : fs::directory_iterator(cloud.user_folder(box))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("clean") || name.starts_with("stub")) remote.push_back(name);
    }
    EXPECT_EQ(remote, Lines{});

    // The program's own validation counts what the remote system meter counted, and it predicts
    // every row of the table without its target column.
    const core::Value& meter = report["session"]["system_meter"];
    ASSERT_TRUE(meter.contains("instance_count")) << core::py::repr(meter);
    const RunResult validation = box.python({"a.py", "f.csv", "-validate", "-json"});
    ASSERT_EQ(validation.status, 0) << validation.err;
    const core::Value own = core::json::parse(validation.out);
    EXPECT_EQ(own["instance_count"], meter["instance_count"]);
    EXPECT_EQ(own["number_correct"], meter["number_correct"]);

    box.write("g.csv", f_csv_unlabelled());
    const RunResult predicted = box.python({"a.py", "g.csv"});
    ASSERT_EQ(predicted.status, 0) << predicted.err;
    const Lines rows = lines_of(predicted.out);
    ASSERT_EQ(rows.size(), 201u) << predicted.out;
    EXPECT_NE(rows[0].find("Prediction"), std::string::npos) << rows[0];
}

// 120 rows of `a,b,T` (b grows with a) whose labels, yes<n> from a cut of a that is the table's
// own and no<n>, belong to table n alone: a predictor built from another table gets no row right.
std::string table_of_run(int n) {
    std::string text = "a,b,T\n";
    for (int i = 0; i < 120; ++i) {
        const int a = (i * 37) % 120;
        text += std::to_string(a) + "," + std::to_string(a / 10) + "," + (a >= 20 + 20 * n ? "yes" : "no") +
                std::to_string(n) + "\n";
    }
    return text;
}

// Cloud runs of one account started together from one folder (so with one key file): the service
// lets one in at a time, and the start of each other waits in the service until the run before
// has terminated, so that each builds its predictor from its own table and none has to ask again
// from the client's queue.
TEST(DriverE2eCloud, RunsOfOneAccountStartedTogetherTakeTurns) {
    constexpr int kRuns = 3;
    CloudService cloud;
    Sandbox box;
    const RunResult login = box.run(cloud.command({"LOGIN", kDemo, kDemoPassword}), cloud.road());
    ASSERT_EQ(login.status, 0) << login.out << login.err;
    std::vector<int> pids;
    for (int n = 0; n < kRuns; ++n) {
        const std::string id = std::to_string(n);
        box.write("t" + id + ".csv", table_of_run(n));
        pids.push_back(box.start(cloud.command({"t" + id + ".csv", "-target", "T", "-f", "DT", "-y", "-o", "p" + id + ".py",
                                                "-json", "r" + id + ".json"}),
                                 (box.cwd() / ("out" + id)).string(), cloud.road()));
    }
    for (int n = 0; n < kRuns; ++n) {
        SCOPED_TRACE("run " + std::to_string(n));
        int status = -1;
        ASSERT_EQ(::waitpid(pids[n], &status, 0), pids[n]);
        const std::string out = box.read("out" + std::to_string(n));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        // A run that waited says so on one line, which its turn ends.
        if (const auto queued = out.find("Too many users using cloud service. Putting request into queue...");
            queued != std::string::npos) {
            const auto line_end = out.find('\n', queued);
            EXPECT_TRUE(out.substr(0, line_end).ends_with("my turn!")) << out;
        }
        const std::string id = std::to_string(n);
        const core::Value report = box.report("r" + id + ".json");
        EXPECT_EQ(criticals(report), Lines{});
        // The predictor validates on its own table as its run's system meter reported.
        const core::Value& meter = report["session"]["system_meter"];
        ASSERT_TRUE(meter.contains("instance_count")) << core::py::repr(meter);
        const RunResult validation = box.python({"p" + id + ".py", "t" + id + ".csv", "-validate", "-json"});
        ASSERT_EQ(validation.status, 0) << validation.err;
        const core::Value own = core::json::parse(validation.out);
        EXPECT_EQ(own["instance_count"], core::Value(120));
        EXPECT_EQ(own["instance_count"], meter["instance_count"]);
        EXPECT_EQ(own["number_correct"], meter["number_correct"]);
        EXPECT_GE(own["number_correct"].as_int(), 108) << core::py::repr(own);
    }
    // One after another: each admitted start is followed by its run's terminate before the next.
    Lines turns;
    for (const std::string& request : cloud.requests(true)) {
        if (request.ends_with("/startrpc 200")) turns.push_back("start");
        if (request.ends_with("/terminate 200")) turns.push_back("terminate");
    }
    Lines expected;
    for (int n = 0; n < kRuns; ++n) expected.insert(expected.end(), {"start", "terminate"});
    EXPECT_EQ(turns, expected);
    EXPECT_EQ(cloud.count("startrpc"), kRuns);  // each waited in the service, none was refused
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
