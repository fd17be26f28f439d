// Rigorous builds run by the real ostrelle on a folder that its split and builders prepared.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/files.hpp"
#include "core/pytext.hpp"
#include "core/process.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;

core::process::Result ostrelle(std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), QUVENOR_BUILD_DIR "/ostrelle");
    core::process::Options options;
    options.cwd = cwd;
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"ZMKDEBUG", "INFO"},
                                                     {"OMP_NUM_THREADS", "1"}};
    options.timeout = std::chrono::seconds(120);
    return core::process::run(args, options);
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

void prepare(const fs::path& d, const std::string& builder) {
    fs::create_directories(d);
    std::ofstream(d / "clean.csv") << cleaned_table();
    const std::string D = d.string();
    ASSERT_EQ(ostrelle({"split_trainval", D + "/val.csv", "-inputfile", D + "/clean.csv", "-trainfile",
                        D + "/train.csv", "--cleanfile", "-forcesplit", "70"}, D).exit_status, 0);
    ASSERT_EQ(ostrelle({builder, D + "/model.pt", D + "/train.csv", D + "/val.csv"}, D).exit_status, 0);
}

std::string read(const fs::path& p) { return core::files::read_file(p.string()); }

class RigorE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(RigorE2e, KeepsTheBestOfFourAndLeavesNoRunFiles) {
    testing::TempDir dir;
    const fs::path d = dir.path() / "D", pristine = dir.path() / "pristine";
    prepare(d, GetParam());
    fs::copy(d, pristine);
    // Two builds from the same folder, the second on a fresh copy in the same place.
    std::map<std::string, std::string> first;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            fs::remove_all(d);
            fs::copy(pristine, d);
        }
        const std::string D = d.string();
        auto r = ostrelle({"train_rigor", D + "/model.pt", D + "/clean.csv", "-num_seeds", "4", "-backend_dir", "./",
                           "-forcesplit", "70"}, D);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        std::size_t initial = 0, rows = 0;
        for (const std::string& line : lines_of(r.err)) {
            initial += line.starts_with("INFO:root:Initial Best Acc: ");
            rows += std::regex_match(line, std::regex(R"(INFO:root: \d+\.\d+ {24}\d+\.\d+)"));
        }
        EXPECT_EQ(initial, 1u);
        EXPECT_EQ(rows, 4u) << r.err;
        for (const auto& entry : fs::directory_iterator(d)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("run") || name.starts_with("best.")) << name;
        }
        for (const char* name : {"model.okt", "train.csv", "val.csv"}) {
            if (pass == 0) first[name] = read(d / name);
            else EXPECT_EQ(read(d / name), first[name]) << name;
        }
    }
    if (std::string(GetParam()) == "buildMEClassifier") {
        // The classifier file and the state describe one model.
        EXPECT_EQ(testing::python("import importlib.machinery, json\n"
                                  "m = importlib.machinery.SourceFileLoader('m', '" + (d / "model.pt").string() +
                                  "').load_module()\n"
                                  "s = json.load(open('" + (d / "model.okt").string() + "'))['fields']\n"
                                  "print(list(m.energy_thresholds) == s['energy_thresholds'], s['model'])\n"),
                  "True " + (d / "model.pt").string() + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RigorE2e, ::testing::Values("buildMEClassifier", "measured_xgboost"));

}  // namespace
}  // namespace quvenor
