// Rigorous builds run by the real ostrelle on a folder that its split and builders prepared.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/process.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;

// ostrelle in the folder `cwd`, its log at INFO and OpenMP on one thread.
core::process::Result ostrelle(const std::vector<std::string>& args, const std::string& cwd) {
    return testing::ostrelle(args, {.cwd = cwd, .env = {{"ZMKDEBUG", "INFO"}, {"OMP_NUM_THREADS", "1"}}});
}

// 60 rows of two attributes; the class follows their sum, with a few exceptions.
std::string cleaned_table() {
    std::string text;
    for (int i = 0; i < 60; ++i) {
        const int a = (i * 7) % 11, b = (i * 5) % 9;
        const int label = (a + b > 9) != (i % 13 == 0) ? 1 : 0;
        text += core::py::float_repr(a) + "," + core::py::float_repr(b) + "," + core::py::float_repr(label) + "\n";
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One kind's first build: its builder commands, in order, and the seeds of its rigorous build.
struct Kind {
    std::vector<std::string> builders;
    int seeds;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.builders.front() << ", " << kind.seeds << " seeds"; }

void prepare(const fs::path& d, const Kind& kind) {
    fs::create_directories(d);
    std::ofstream(d / "clean.csv") << cleaned_table();
    const std::string D = d.string();
    ASSERT_EQ(ostrelle({"split_trainval", D + "/val.csv", "-inputfile", D + "/clean.csv", "-trainfile",
                        D + "/train.csv", "--cleanfile", "-forcesplit", "70"}, D).exit_status, 0);
    for (const std::string& builder : kind.builders) {
        ASSERT_EQ(ostrelle({builder, D + "/model.pt", D + "/train.csv", D + "/val.csv"}, D).exit_status, 0) << builder;
    }
}

std::string read(const fs::path& p) { return core::files::read_file(p.string()); }

class RigorE2e : public ::testing::TestWithParam<Kind> {};

TEST_P(RigorE2e, KeepsTheBestCandidateAndLeavesNoRunFiles) {
    const Kind& kind = GetParam();
    const bool network = kind.builders.front() == "autosizing_thermal_NN";
    testing::TempDir dir;
    const fs::path d = dir.path() / "D", pristine = dir.path() / "pristine";
    prepare(d, kind);
    fs::copy(d, pristine);
    // Two builds from the same folder, the second on a fresh copy in the same place.
    std::map<std::string, std::string> first;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            fs::remove_all(d);
            fs::copy(pristine, d);
        }
        const std::string D = d.string();
        auto r = ostrelle({"train_rigor", D + "/model.pt", D + "/clean.csv", "-num_seeds",
                           std::to_string(kind.seeds), "-backend_dir", "./", "-forcesplit", "70"}, D);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        std::size_t initial = 0;
        std::string rows;
        std::vector<std::string> winners;
        std::smatch m;
        for (const std::string& line : lines_of(r.err)) {
            initial += line.starts_with("INFO:root:Initial Best Acc: ");
            if (std::regex_match(line, std::regex(R"(INFO:root: \d+\.\d+ {24}\d+\.\d+)"))) rows += line.substr(10) + "\n";
            if (std::regex_match(line, m, std::regex(R"(INFO:root:Updating best model to run (\d+)\.)"))) {
                winners.push_back("run" + m[1].str());
            }
        }
        EXPECT_EQ(initial, 1u);
        EXPECT_EQ(lines_of(rows).size(), static_cast<std::size_t>(kind.seeds)) << r.err;
        // The candidate kept is the first build unless a run beat the best so far, and no candidate
        // of the summary scores higher by the split-weighted accuracy.
        const std::size_t kept = winners.empty() ? 0 : std::stoul(winners.back().substr(3)) + 1;
        if (winners.empty()) {
            EXPECT_EQ(read(d / "model.okt"), read(pristine / "model.okt"));
        }
        EXPECT_EQ(testing::python("import json, sys\n"
                                  "s = json.load(open('" + (d / "model.okt").string() + "'))['fields']\n"
                                  "t = s['test_perc']\n"
                                  "rows = [l.split() for l in sys.stdin]\n"
                                  "score = lambda r: float(r[0]) * (1 - t) + float(r[1]) * t\n"
                                  "k = rows[" + std::to_string(kept) + "]\n"
                                  "print(round(s['accuracy'] * 100, 2) == float(k[0]),"
                                  " all(score(k) >= score(r) - 1e-2 for r in rows))\n", rows),
                  "True True\n") << rows;
        // Of the run files only the network builder's copies of each run's split files stay, and
        // the keep-copies of a winner that a later run beat.
        std::set<std::string> expected, left;
        if (network) {
            for (int i = 0; i + 1 < kind.seeds; ++i) {
                expected.insert("run" + std::to_string(i) + "_train_unchanged.csv");
                expected.insert("run" + std::to_string(i) + "_val_unchanged.csv");
            }
            for (std::size_t w = 0; w + 1 < winners.size(); ++w) {
                expected.insert(winners[w] + "_unchanged_train.csv");
                expected.insert(winners[w] + "_unchanged_val.csv");
            }
        }
        for (const auto& entry : fs::directory_iterator(d)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("best.")) << name;
            if (name.starts_with("run")) left.insert(name);
        }
        EXPECT_EQ(left, expected);
        if (network) {
            // The network's split files stay as they were; the winner's copies become the
            // builder's copies of the folder.
            for (const char* name : {"train.csv", "val.csv"}) EXPECT_EQ(read(d / name), read(pristine / name)) << name;
            for (const char* part : {"train", "val"}) {
                const fs::path copy = winners.empty() ? pristine / (std::string(part) + "_unchanged.csv")
                                                      : d / (winners.back() + "_" + part + "_unchanged.csv");
                EXPECT_EQ(read(d / (std::string(part) + "_unchanged.csv")), read(copy)) << part;
            }
        }
        for (const char* name : {"model.okt", "train.csv", "val.csv"}) {
            if (pass == 0) first[name] = read(d / name);
            else EXPECT_EQ(read(d / name), first[name]) << name;
        }
    }
    if (kind.builders.front() == "buildMEClassifier") {
        // The classifier file and the state describe one model.
        EXPECT_EQ(testing::python("import importlib.machinery, json\n"
                                  "m = importlib.machinery.SourceFileLoader('m', '" + (d / "model.pt").string() +
                                  "').load_module()\n"
                                  "s = json.load(open('" + (d / "model.okt").string() + "'))['fields']\n"
                                  "print(list(m.energy_thresholds) == s['energy_thresholds'], s['model'])\n"),
                  "True " + (d / "model.pt").string() + "\n");
    }
}

// SIGINT or SIGTERM in the middle of a rigorous network build: the build puts the best candidate
// so far back in place (its state with its network file), removes its own and the runs' files,
// and the process ends by the signal.
TEST(RigorE2eStop, AStopSignalLeavesTheBestCandidateWhole) {
    for (const int signum : {SIGINT, SIGTERM}) {
        testing::TempDir dir;
        const fs::path d = dir.path() / "D";
        prepare(d, Kind{{"autosizing_thermal_NN"}, 0});
        const std::string D = d.string();
        ASSERT_EQ(ostrelle({"train_pytorch_sigmoid", D + "/model.pt", D + "/train.csv", D + "/val.csv", "-max_epochs",
                            "1"}, D).exit_status, 0);
        const std::string first_state = read(d / "model.okt"), first_network = read(d / "model.pt");
        const std::string output = dir.file("output.txt");
        const int pid = core::process::start(
            {testing::OSTRELLE, "train_rigor", D + "/model.pt", D + "/clean.csv", "-num_seeds", "1000",
             "-backend_dir", "./", "-forcesplit", "70"},
            {.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"OMP_NUM_THREADS", "1"}},
             .output_file = output});
        // Once the first run's network has grown, while it is primed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!fs::exists(d / "run0_train_unchanged.csv") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, signum);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signum) << status << read(output);
        for (const auto& entry : fs::directory_iterator(d)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("best.") || name.starts_with("run")) << name;
        }
        // No run has won: the first build's state and network are the model.
        EXPECT_EQ(read(d / "model.okt"), first_state);
        EXPECT_EQ(read(d / "model.pt"), first_network);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RigorE2e,
                         ::testing::Values(Kind{{"buildMEClassifier"}, 4}, Kind{{"measured_xgboost"}, 4},
                                           Kind{{"autosizing_thermal_NN", "train_pytorch_sigmoid"}, 3}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.builders.front(); });

}  // namespace
}  // namespace quvenor
