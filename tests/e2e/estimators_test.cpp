// The time estimate commands run as programs: `ostrelle predict_build_time TRAIN VAL ...`.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;

core::process::Result ostrelle(const fs::path& cwd, std::vector<std::string> args,
                               std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), QUVENOR_BUILD_DIR "/ostrelle");
    core::process::Options options;
    env["PATH"] = "/usr/bin:/bin";
    options.env = env;
    options.cwd = cwd.string();
    options.timeout = std::chrono::seconds(120);
    return core::process::run(args, options);
}

// A cleaned table of `rows` rows, three attributes and labels 0/1 (all 0 with `one_class`).
std::string cleaned_table(int rows, int offset, bool one_class = false) {
    std::string text;
    for (int i = offset; i < offset + rows; ++i) {
        const double a = (i * 37 % 101) / 10.0, b = (i * 53 % 89) / 10.0, c = (i * 11 % 23) / 10.0;
        const int label = one_class ? 0 : (a + b > 9.5 ? 1 : 0);
        text += core::py::float_repr(a) + "," + core::py::float_repr(b) + "," + core::py::float_repr(c) + "," +
                std::to_string(label) + ".0\n";
    }
    return text;
}

class EstimatorPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "W");
        fs::create_directory(dir.path() / "W1");
        dir.write("W/train.csv", cleaned_table(200, 0));
        dir.write("W/val.csv", cleaned_table(50, 200));
        dir.write("W1/train1.csv", cleaned_table(30, 0, true));
    }
    core::process::Result run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
        return ostrelle(dir.path(), std::move(args), std::move(env));
    }
    void expect_tables_unchanged() const {
        EXPECT_EQ(dir.read("W/train.csv"), cleaned_table(200, 0));
        EXPECT_EQ(dir.read("W/val.csv"), cleaned_table(50, 200));
    }
    testing::TempDir dir;
};

const std::regex DURATION("^-?\\d+d \\d+h \\d+m \\d+s\n$");

// The log records with the scratch folder's name replaced by S and every number by N.
std::string shape_of(const std::string& log) {
    const std::string named = std::regex_replace(log, std::regex("predict_build_time-[A-Za-z0-9]{6}"), "S");
    return std::regex_replace(named, std::regex("[0-9][0-9.e+-]*"), "N");
}

TEST_F(EstimatorPrograms, BuildTimeJsonDocumentLeavesNoScratchState) {
    const auto r = run({"predict_build_time", "W/train.csv", "W/val.csv", "-json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("^\\{\"estimate_build_secs\": [0-9.e+-]+\\}\n$"))) << r.out;
    EXPECT_EQ(testing::python("import json, sys\nd = json.loads(sys.stdin.read())\n"
                              "print(list(d), type(d['estimate_build_secs']).__name__, d['estimate_build_secs'] > 0)",
                              r.out),
              "['estimate_build_secs'] float True\n");
    EXPECT_EQ(r.err, "");
    expect_tables_unchanged();
    EXPECT_FALSE(fs::exists(dir.path() / "dummy.okt"));
    EXPECT_FALSE(fs::exists(dir.path() / "W" / "dummy.okt"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "W"), fs::directory_iterator()), 2);
}

TEST_F(EstimatorPrograms, BuildTimeRecordsAndDurationText) {
    const auto plain = run({"predict_build_time", "W/train.csv", "W/val.csv"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_TRUE(std::regex_match(plain.out, DURATION)) << plain.out;
    const std::string program = QUVENOR_BUILD_DIR "/ostrelle";
    const std::string expected_start = "INFO:root:Starting " + program + " on W/train.csv\nINFO:root:Loading Data\n"
                                       "INFO:root:Done Loading Data\nINFO:root:Running Capacity\n";
    EXPECT_EQ(plain.err.substr(0, expected_start.size()), expected_start);
    for (const char* record :
         {"INFO:root:Done Loading Data\n\n", "INFO:root:Hidden Forward Pass time: ", "INFO:root:Hidden Backward Pass time: ",
          "INFO:root:Shuffle time: ", "INFO:root:Hidden Neurons Training to be completed in at most ",
          "INFO:root:Output Forward Pass time: ", "INFO:root:Output Backward Pass time: ",
          "INFO:root:Estimated time to build model: "})
        EXPECT_NE(plain.err.find(record), std::string::npos) << record;
    EXPECT_TRUE(std::regex_search(plain.err, std::regex("Shuffle time: \\d\\.\\d\\de-\\d\\ds\n")));
    EXPECT_TRUE(plain.err.ends_with("INFO:root:Ending " + program + "\n")) << plain.err;
    // The preprocessing saved its state in a private folder, which is gone after the run.
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(plain.err, saved, std::regex("Saving OKTState with filename: (.*)/dummy.okt\n")));
    EXPECT_FALSE(fs::exists(saved[1].str()));

    const auto verbose = run({"predict_build_time", "W/train.csv", "W/val.csv", "--verbose"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
    EXPECT_TRUE(std::regex_match(verbose.out, DURATION));
    EXPECT_EQ(shape_of(verbose.err), shape_of(plain.err));
    expect_tables_unchanged();
}

TEST_F(EstimatorPrograms, BuildTimeFailuresAndUsage) {
    const auto one_class = run({"predict_build_time", "W1/train1.csv", "W/val.csv"}, {{"ZMKDEBUG", "ERROR"}});
    EXPECT_EQ(one_class.exit_status, 255);
    EXPECT_EQ(one_class.out, "");
    EXPECT_NE(one_class.err.find("ERROR:root:Processing ended due to: "), std::string::npos) << one_class.err;

    const auto missing = run({"predict_build_time", "W/train.csv"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("usage: predict_build_time"), std::string::npos);

    const auto bad_seeds = run({"predict_build_time", "W/train.csv", "W/val.csv", "-num_seeds", "x"});
    EXPECT_EQ(bad_seeds.exit_status, 2);
    EXPECT_EQ(bad_seeds.out, "");
}

}  // namespace
}  // namespace quvenor
