// The engine self-check suite: its tables against numpy's draws, what a wrong answer does to the
// suite, and the program run whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"
#include "tools/selfcheck/selfcheck.hpp"

namespace quvenor::selfcheck {
namespace {

// The root logger's records at INFO and above while it lives, one "message" line each.
class RootCapture {
public:
    RootCapture() : level_(root().level()) {
        root().set_level(core::log::INFO);
        root().add_handler(handler_);
    }
    ~RootCapture() {
        root().remove_handler(handler_);
        root().set_level(level_);
    }
    RootCapture(const RootCapture&) = delete;
    RootCapture& operator=(const RootCapture&) = delete;
    const std::string& text() const { return text_; }

private:
    static core::log::Logger& root() { return core::log::root(); }
    int level_;
    std::string text_;
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view s) { text_ += s; });
};

std::string table_text(const Table& t) {
    std::string out;
    for (double v : t.data) out += core::py::float_repr(v) + "\n";
    return out;
}

// The checks' tables equal numpy's draws from the same generator state: features first, then
// labels, with the label last.
TEST(SelfCheckTables, EqualNumpysDraws) {
    core::rng::seed(0);
    const Table network = draw_integer_table(100, 100, -1000, 1000, 3);
    const Table ranked = draw_table(100, 10, 5);
    const std::string numpy = testing::python(R"(
import numpy as np
np.random.seed(0)
a = np.concatenate((np.random.randint(-1000, 1000, size=(100, 100)), np.random.randint(0, 3, size=(100, 1))), axis=1)
b = np.concatenate((np.random.random((100, 10)), np.random.randint(low=0, high=5, size=(100, 1))), axis=1)
for x in a.astype(float).flatten().tolist() + b.flatten().tolist():
    print(repr(x))
)");
    EXPECT_EQ(table_text(network) + table_text(ranked), numpy);
}

TEST(SelfCheckSuite, WrongCapacityAnswerEndsTheSuiteAfterTheRuntimeLine) {
    Engines engines;
    const auto real = engines.capacity;
    engines.capacity = [real](Table& arr, int n) {
        auto result = real(arr, n);
        result.accuracy = 0.8333333333333333;  // one unit in the last place below 5/6
        return result;
    };
    RootCapture log;
    std::ostringstream err;
    EXPECT_EQ(run_program(err, engines), 1);
    EXPECT_EQ(err.str(), "AssertionError: Pre-training Measurements Incorrect!\n");
    // The engine logs between the opening line and the runtime line, which is the last line.
    const std::string& text = log.text();
    EXPECT_EQ(text.rfind("Running Capacity Unit Tests...\n", 0), 0u) << text;
    const auto runtime = text.rfind("\nCapacity Runtime:");
    ASSERT_NE(runtime, std::string::npos) << text;
    EXPECT_EQ(text.find('\n', runtime + 1), text.size() - 1) << text;
}

// Only the first selected column is compared, and the length only when it matches; an empty
// selection is an index failure after the runtime line.
TEST(SelfCheckSuite, RankingChecksJudgeTheSelection) {
    struct Case {
        std::vector<std::int64_t> selected;
        std::string failure;  // empty: passes
    };
    const std::string message = "AssertionError: Attribute Ranking selected a column that is entirely random!";
    const Case cases[] = {{{32}, ""},
                          {{32, 7}, message},
                          {{5, 32}, message},
                          {{}, "IndexError: list index out of range"}};
    for (const auto& c : cases) {
        Engines engines;
        engines.rank = [&](const Table&, int, std::int64_t, const std::vector<std::int64_t>& names,
                           const selection::SearchOptions& options) {
            EXPECT_EQ(names.size(), 100u);
            EXPECT_TRUE(options.optimize_test_accuracy);
            EXPECT_EQ(options.optimize_class, -1);
            selection::RankResult r;
            r.min_cap_col_idx_list = c.selected;
            return r;
        };
        RootCapture log;
        std::string failure;
        try {
            basicrank_unit_tests(engines);
        } catch (const core::Error& e) {
            failure = e.kind() + ": " + e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(log.text().rfind("Basic Rank Runtime:", 0), 0u) << log.text();
    }
}

// The planted columns: twice the class in every row (overall ranking), 4.0 in the class-2 rows only
// (class-targeted ranking), and the class count as found.
TEST(SelfCheckSuite, RankingChecksPlantTheirColumn) {
    for (const bool targeted : {false, true}) {
        Engines engines;
        Table seen;
        int classes = 0;
        engines.rank = [&](const Table& t, int n, std::int64_t, const std::vector<std::int64_t>&,
                           const selection::SearchOptions& options) {
            seen = t;
            classes = n;
            EXPECT_EQ(options.optimize_class, targeted ? 2 : -1);
            selection::RankResult r;
            r.min_cap_col_idx_list = {targeted ? 3 : 32};
            return r;
        };
        core::rng::seed(0);
        targeted ? Orank_unit_tests(engines) : basicrank_unit_tests(engines);
        core::rng::seed(0);
        const Table drawn = draw_table(100, targeted ? 10 : 100, 5);
        ASSERT_EQ(seen.cols, drawn.cols);
        EXPECT_EQ(classes, 5);
        const std::size_t planted = targeted ? 3 : 32;
        for (std::size_t r = 0; r < seen.rows; ++r) {
            const double label = drawn.at(r, drawn.cols - 1);
            for (std::size_t c = 0; c < seen.cols; ++c) {
                const double expected =
                    c == planted && (!targeted || label == 2) ? 2 * label : drawn.at(r, c);
                EXPECT_EQ(seen.at(r, c), expected) << r << "," << c;
            }
        }
    }
}

core::process::Result unit_tests(const std::string& tmpdir, const char* zmkdebug) {
    core::process::Options options;
    // One OpenMP thread: the boosted-tree build slows down many times when tests run side by side.
    options.env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmpdir}, {"OMP_NUM_THREADS", "1"}};
    if (zmkdebug) (*options.env)["ZMKDEBUG"] = zmkdebug;
    options.timeout = std::chrono::minutes(10);
    return core::process::run({quvenor::testing::build_dir() + "/unit_tests"}, options);
}

// The suite's own 28 lines in order (engines log between them), nothing left in the temporary
// folder and a model state already there untouched.
TEST(SelfCheckProgram, PassesWithItsLinesAndLeavesTheTemporaryFolderAsItWas) {
    testing::TempDir tmp;
    const std::string before = tmp.write("model.okt", "not mine to touch\n");
    const auto r = unit_tests(tmp.path().string(), "INFO");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const char* checks[][3] = {
        {"Capacity", "Capacity", "#########################"},
        {"Build NN", "NN Build", "#########################"},
        {"Build DT", "DT Build", "#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*"},
        {"Rank", "Basic Rank", "#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*"},
        {"-O Rank", "-O Rank", "#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*"},
        {"Split Train/Val", "Split Train/Val", "#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*"},
        {"XGBoost", "XGBoost", "#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*#*"},
    };
    std::size_t at = 0;
    for (const auto& c : checks) {
        for (const std::string& line :
             {std::string("INFO:root:Running ") + c[0] + " Unit Tests...\n", std::string("INFO:root:") + c[1] + " Runtime:",
              std::string("\nINFO:root:Passed!!!\nINFO:root:") + c[2] + "\n"}) {
            at = r.err.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
        }
    }
    EXPECT_EQ(core::files::read_file(before), "not mine to touch\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

TEST(SelfCheckProgram, SilentWithoutZmkdebug) {
    testing::TempDir tmp;
    const auto r = unit_tests(tmp.path().string(), nullptr);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// The program links the engines, whose OpenMP runtime reads its waiting policy before main; the
// runtime lists what it read when OMP_DISPLAY_ENV asks. Unset, the policy ends up passive (no
// spinning); a policy the user chose is kept.
TEST(SelfCheckProgram, OpenMpWaitsPassivelyUnlessTheUserChose) {
    const struct {
        const char* user;
        const char* spin_count;
    } cases[] = {{nullptr, "0"}, {"PASSIVE", "0"}, {"ACTIVE", "30000000000"}};
    for (const auto& c : cases) {
        testing::TempDir tmp;
        core::process::Options options;
        options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"},
                                                         {"TMPDIR", tmp.path().string()},
                                                         {"OMP_NUM_THREADS", "1"},
                                                         {"OMP_DISPLAY_ENV", "VERBOSE"}};
        if (c.user) (*options.env)["OMP_WAIT_POLICY"] = c.user;
        options.timeout = std::chrono::minutes(10);
        const auto r = core::process::run({quvenor::testing::build_dir() + "/unit_tests"}, options);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        // The runtime of the process that runs the checks lists its settings last.
        const auto last = r.err.rfind("GOMP_SPINCOUNT = '");
        ASSERT_NE(last, std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(last, r.err.find('\n', last) - last), std::string("GOMP_SPINCOUNT = '") + c.spin_count + "'")
            << (c.user ? c.user : "unset");
    }
}

// Ctrl-C while the boosted-tree check builds in its private folder: the check ends and removes the
// folder, then the suite stops with Python's status for an interrupt.
TEST(SelfCheckProgram, CtrlCDuringTheBoostedTreeCheckLeavesNothingInTheTemporaryFolder) {
    testing::TempDir tmp;
    testing::TempDir logs;
    core::process::StartOptions options;
    options.output_file = logs.file("output.txt");
    options.env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path().string()}, {"OMP_NUM_THREADS", "1"}, {"ZMKDEBUG", "INFO"}};
    const int pid = core::process::start({quvenor::testing::build_dir() + "/unit_tests"}, options);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (logs.read("output.txt").find("Running XGBoost Unit Tests...") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGINT);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    const std::string output = logs.read("output.txt");
    ASSERT_TRUE(WIFEXITED(wstatus)) << output;
    EXPECT_EQ(WEXITSTATUS(wstatus), 130) << output;
    EXPECT_TRUE(output.ends_with("KeyboardInterrupt\n")) << output;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace quvenor::selfcheck
