// Runs that need no network never load libtorch: the help, the version, an account command, a
// clean-only, a measure-only and a whole RF run, each traced by the dynamic loader; nor does the
// network engine's check stop them.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"
#include "support/sanitizers.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

namespace fs = std::filesystem;

// The dynamic loader's record of the files that the run's quvenor process opened (LD_DEBUG=files,
// one output file per process; the children, python3 and the loader's listing of the engine
// module among them, write files of their own).
std::string quvenor_trace(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string text = core::files::read_file(entry.path().string());
        if (text.find("initialize program: " + quvenor::testing::build_dir() + "/quvenor\n") !=
            std::string::npos)
            return text;
    }
    return "";
}

TEST(DriverE2eEngines, RunsWithoutNetworksNeverLoadLibtorch) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"help", {"-h"}, 0},
        {"version", {"-version"}, 0},
        {"account command", {"LOGOUT"}, 0},
        {"clean only", {"f.csv", "-target", "T", "-y", "-cleanonly"}, 0},
        {"measure only", {"f.csv", "-target", "T", "-y", "-measureonly"}, 0},
        {"RF build", {"f.csv", "-target", "T", "-y"}, 0},
    };
    for (const Case& c : cases) {
        Sandbox box;
        box.write("f.csv", f_csv());
        const fs::path trace = box.tmpdir().parent_path() / "ld";
        fs::create_directory(trace);
        RunOptions traced;
        traced.env = {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", (trace / "trace").string()}};
        const RunResult r = box.run(c.args, traced);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        const std::string loaded = quvenor_trace(trace);
        ASSERT_NE(loaded, "") << c.name;
        // The boosted-tree library is loaded by the start-up of every run; libtorch by none.
        EXPECT_NE(loaded.find("libxgboost"), std::string::npos) << c.name;
        EXPECT_EQ(loaded.find("libtorch"), std::string::npos) << c.name;
        EXPECT_EQ(loaded.find("libquvenor_engine_module"), std::string::npos) << c.name;
    }
}

// Under an address-space limit that the engine's libraries do not fit in, the check whether they
// can be found fails; a run that builds boosted trees never loads them and compiles, a network
// run ends naming the check, as a local session that cannot be set up (38). On one processor: every worker of the pools takes a stack and a heap
// of its own, whose address space grows with the machine's processors.
TEST(DriverE2eEngines, AnAddressSpaceLimitOnTheEngineCheckStopsOnlyNetworkRuns) {
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
    RunOptions limited;
    limited.launcher = {"taskset", "-c", "0", "prlimit", "--as=400000000", "--"};
    {
        Sandbox box;
        box.write("f.csv", f_csv());
        const RunResult r = box.run({"f.csv", "-target", "T", "-y"}, limited);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(box.exists("a.py"));
    }
    Sandbox box;
    box.write("f.csv", f_csv());
    const RunResult r = box.run({"f.csv", "-target", "T", "-y", "-f", "NN"}, limited);
    EXPECT_EQ(r.status, 38) << r.out << r.err;
    EXPECT_NE(r.out.find("Error: Cannot run locally: RuntimeError: the network engine check "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Exit code:            38"), std::string::npos) << r.out;
    EXPECT_FALSE(box.exists("a.py"));
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
