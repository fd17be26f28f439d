// The time estimate commands run as programs: `ostrelle predict_build_time TRAIN VAL ...`,
// `ostrelle predict_sgd_time MODEL TRAIN VAL ...` and `ostrelle predict_rigor_time TRAIN VAL ...`.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backend/model/oktmodel.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/ostrelle.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

namespace fs = std::filesystem;
using testing::OSTRELLE;

// A cleaned table of `rows` rows, three attributes and labels 0/1 (all 0 with `one_class`).
std::string cleaned_table(int rows, int offset, bool one_class = false) {
    // Values depend on the row number alone, so a second call with the same arguments gives the
    // same text, and the tests use that to tell whether a file was changed. The attributes stay
    // within 0.0 to 10.0, 0.0 to 8.8 and 0.0 to 2.2.
    std::string text;
    for (int i = offset; i < offset + rows; ++i) {
        const double a = (i * 37 % 101) / 10.0, b = (i * 53 % 89) / 10.0, c = (i * 11 % 23) / 10.0;
        // The third attribute has no say in the label. Row 1 has a = 3.7 and b = 5.3, which sum to
        // 9.0 and give label 0; row 5 has 8.4 and 8.7, which sum to 17.1 and give label 1.
        const int label = one_class ? 0 : (a + b > 9.5 ? 1 : 0);
        // Row 5 is written as 8.4,8.7,0.9,1.0. The label is an int, so its ".0" is appended by
        // hand to look like the float columns.
        text += core::py::float_repr(a) + "," + core::py::float_repr(b) + "," + core::py::float_repr(c) + "," +
                std::to_string(label) + ".0\n";
    }
    return text;
}

// GoogleTest builds a new fixture object for each test, so tests get their own scratch directory
// and can add states, networks or tables without affecting one another. W holds a usable pair of
// tables; W1 holds a training table with a single class, for the runs that must fail.
class EstimatorPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir.path() / "W");
        fs::create_directory(dir.path() / "W1");
        dir.write("W/train.csv", cleaned_table(200, 0));
        // Rows 200 to 249 continue the sequence where the training rows 0 to 199 stop. The same
        // arguments are repeated in expect_tables_unchanged, so both places must change together.
        dir.write("W/val.csv", cleaned_table(50, 200));
        dir.write("W1/train1.csv", cleaned_table(30, 0, true));
    }
    // The program starts in the scratch directory, so tests pass relative paths such as
    // W/train.csv and can expect the same relative paths in the log records.
    core::process::Result run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
        return testing::ostrelle(args, {.cwd = dir.path(), .env = std::move(env)});
    }
    // Compares the files with freshly generated text, so it needs no copy taken before the run. It
    // covers the tables in W but not those in W1 or in folders that a test adds.
    void expect_tables_unchanged() const {
        EXPECT_EQ(dir.read("W/train.csv"), cleaned_table(200, 0));
        EXPECT_EQ(dir.read("W/val.csv"), cleaned_table(50, 200));
    }
    testing::TempDir dir;
};

// The days may carry a minus sign because a negative estimate is shown as a negative day count
// plus positive hours, minutes and seconds.
const std::regex DURATION("^-?\\d+d \\d+h \\d+m \\d+s\n$");

// The log records with the scratch folder's name replaced by S and every number by N.
std::string shape_of(const std::string& log) {
    // The folder name has to go first. Its random suffix may contain digits, and the number pass
    // would turn a1B2c3 into aNBNcN, which differs from run to run.
    const std::string named = std::regex_replace(log, std::regex("predict_[a-z]+_time-[A-Za-z0-9]{6}"), "S");
    // A match starts at a digit and also takes dots, exponents and signs, so 1.25e-05s becomes Ns
    // as a whole. Two runs with different timings then compare equal if their records have the
    // same wording and order.
    return std::regex_replace(named, std::regex("[0-9][0-9.e+-]*"), "N");
}

TEST_F(EstimatorPrograms, BuildTimeJsonDocumentLeavesNoScratchState) {
    const auto r = run({"predict_build_time", "W/train.csv", "W/val.csv", "-json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("^\\{\"estimate_build_secs\": [0-9.e+-]+\\}\n$"))) << r.out;
    // The pattern above would also accept an integer or a negative number, so Python parses the
    // document and confirms a single key with a positive float.
    EXPECT_EQ(testing::python("import json, sys\nd = json.loads(sys.stdin.read())\n"
                              "print(list(d), type(d['estimate_build_secs']).__name__, d['estimate_build_secs'] > 0)",
                              r.out),
              "['estimate_build_secs'] float True\n");
    // No ZMKDEBUG is passed here, and a successful run is then expected to log nothing.
    EXPECT_EQ(r.err, "");
    expect_tables_unchanged();
    // The preprocessing saves a state named dummy.okt, as the next test sees in the log. It must
    // not turn up in the working directory or beside the tables.
    EXPECT_FALSE(fs::exists(dir.path() / "dummy.okt"));
    EXPECT_FALSE(fs::exists(dir.path() / "W" / "dummy.okt"));
    // Counting the entries also catches leftovers under some other name: the two tables are all
    // that may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "W"), fs::directory_iterator()), 2);
}

TEST_F(EstimatorPrograms, BuildTimeRecordsAndDurationText) {
    const auto plain = run({"predict_build_time", "W/train.csv", "W/val.csv"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_TRUE(std::regex_match(plain.out, DURATION)) << plain.out;
    const std::string& program = OSTRELLE;
    const std::string expected_start = "INFO:root:Starting " + program + " on W/train.csv\nINFO:root:Loading Data\n"
                                       "INFO:root:Done Loading Data\nINFO:root:Running Capacity\n";
    // Comparing a prefix of the same length, rather than asking for a yes or no, makes a failure
    // print both texts.
    EXPECT_EQ(plain.err.substr(0, expected_start.size()), expected_start);
    // The double newline in the first entry matters: the record checked above ends in a single
    // newline and is followed by Running Capacity, so this entry can be met only by a second
    // record, logged after the preprocessing.
    for (const char* record :
         {"INFO:root:Done Loading Data\n\n", "INFO:root:Hidden Forward Pass time: ", "INFO:root:Hidden Backward Pass time: ",
          "INFO:root:Shuffle time: ", "INFO:root:Hidden Neurons Training to be completed in at most ",
          "INFO:root:Output Forward Pass time: ", "INFO:root:Output Backward Pass time: ",
          "INFO:root:Estimated time to build model: "})
        EXPECT_NE(plain.err.find(record), std::string::npos) << record;
    // Two decimals and a negative two-digit exponent, as in 1.25e-05s, so a shuffle of one second
    // or more would not match.
    EXPECT_TRUE(std::regex_search(plain.err, std::regex("Shuffle time: \\d\\.\\d\\de-\\d\\ds\n")));
    EXPECT_TRUE(plain.err.ends_with("INFO:root:Ending " + program + "\n")) << plain.err;
    // The preprocessing saved its state in a private folder, which is gone after the run.
    std::smatch saved;
    // The match results point into plain.err, so that string must stay alive and unchanged while
    // saved is in use. The dot does not match a newline, which keeps the captured folder within
    // one record.
    ASSERT_TRUE(std::regex_search(plain.err, saved, std::regex("Saving OKTState with filename: (.*)/dummy.okt\n")));
    EXPECT_FALSE(fs::exists(saved[1].str()));

    const auto verbose = run({"predict_build_time", "W/train.csv", "W/val.csv", "--verbose"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
    EXPECT_TRUE(std::regex_match(verbose.out, DURATION));
    // Measured times and the scratch folder's name differ between two runs, so the logs are
    // compared by shape instead of by text.
    EXPECT_EQ(shape_of(verbose.err), shape_of(plain.err));
    expect_tables_unchanged();
}

TEST_F(EstimatorPrograms, BuildTimeFailuresAndUsage) {
    // With a single class in the training table the command gets past its arguments and fails
    // while processing, hence status 255 and an error record. Wrong usage, tested below, ends with
    // status 2 instead.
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

    // A seed count below 1 is taken as it stands: the unit terms count that many times, so the
    // estimate can come out below zero, and the duration text and the record show it as it is.
    const auto negative_seeds =
        run({"predict_build_time", "W/train.csv", "W/val.csv", "-num_seeds", "-1", "-json"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(negative_seeds.exit_status, 0) << negative_seeds.err;
    EXPECT_TRUE(std::regex_match(negative_seeds.out, std::regex("^\\{\"estimate_build_secs\": [0-9.e+-]+\\}\n$")))
        << negative_seeds.out;
    // Python works out the expected text from the printed seconds with floor division. For T = -5
    // the day count is -1 and the remainder 86395, so the text is -1d 23h 59m 55s. The newline
    // that print adds stays in the string, so the search also fixes where the record ends.
    const std::string duration = testing::python(
        "import json, sys\nT = json.loads(sys.stdin.read())['estimate_build_secs']\n"
        "print('{:.0f}d {:.0f}h {:.0f}m {:.0f}s'.format(T // 86400, T % 86400 // 3600, T % 86400 % 3600 // 60, T % 60))",
        negative_seeds.out);
    EXPECT_NE(negative_seeds.err.find("INFO:root:Estimated time to build model: " + duration), std::string::npos)
        << negative_seeds.err;
}

// The records of a run that start with one of `prefixes`, in their order.
std::vector<std::string> records(const std::string& log, const std::vector<std::string>& prefixes) {
    // The result holds the matching prefixes, not the lines, so times and other varying tails drop
    // out and the list can be compared with a fixed one. A line that matches two prefixes is
    // entered twice, so callers should not pass a prefix that begins another one.
    std::vector<std::string> found;
    std::size_t at = 0;
    // The step moves at past the newline before it searches again, and that order matters. Text
    // after the last newline is not looked at, so an unfinished final record is ignored.
    for (std::size_t end = log.find('\n'); end != std::string::npos; at = end + 1, end = log.find('\n', at)) {
        const std::string line = log.substr(at, end - at);
        for (const auto& prefix : prefixes)
            if (line.starts_with(prefix)) found.push_back(prefix);
    }
    return found;
}

// Both patterns accept a minus sign and an exponent, so a test that needs a positive or negative
// estimate has to check the sign separately.
const std::regex PRIMING_JSON("^\\{\"estimate_priming_sec\": [0-9.e+-]+\\}\n$");
const std::regex RIGOR_JSON("^\\{\"estimate_rigor_secs\": [0-9.e+-]+\\}\n$");

TEST_F(EstimatorPrograms, PrimingTimeOfASubstituteNetwork) {
    // SetUp creates no W/none.pt, so the command has to estimate with a substitute network instead
    // of failing on the missing file.
    const auto r = run({"predict_sgd_time", "W/none.pt", "W/train.csv", "W/val.csv", "-num_seeds", "5", "-json"},
                       {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, PRIMING_JSON)) << r.out;
    EXPECT_EQ(testing::python("import json, sys\nd = json.loads(sys.stdin.read())\n"
                              "print(list(d), type(d['estimate_priming_sec']).__name__, d['estimate_priming_sec'] > 0)",
                              r.out),
              "['estimate_priming_sec'] float True\n");
    // The epoch number is not part of the prefix, so four equal entries stand for four epochs. The
    // search for epoch 3 below then shows that the count starts at 0, although -num_seeds is 5.
    EXPECT_EQ(records(r.err, {"INFO:root:Starting " + OSTRELLE + " on W/train.csv", "INFO:root:Prediction Epoch ",
                              "INFO:root:Priming will complete in at most ", "INFO:root:Ending " + OSTRELLE}),
              (std::vector<std::string>{"INFO:root:Starting " + OSTRELLE + " on W/train.csv", "INFO:root:Prediction Epoch ",
                                        "INFO:root:Prediction Epoch ", "INFO:root:Prediction Epoch ",
                                        "INFO:root:Prediction Epoch ", "INFO:root:Priming will complete in at most ",
                                        "INFO:root:Ending " + OSTRELLE}));
    EXPECT_NE(r.err.find("INFO:root:Prediction Epoch 3\n"), std::string::npos);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("Priming will complete in at most \\d+d \\d+h \\d+m \\d+s\n")));
    expect_tables_unchanged();
    // Still two entries, so the substitute network was not saved under the missing file's name
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "W"), fs::directory_iterator()), 2);

    const auto text = run({"predict_sgd_time", "W/none.pt", "W/train.csv", "W/val.csv", "-b_per_e", "20"});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    EXPECT_TRUE(std::regex_match(text.out, DURATION)) << text.out;
    EXPECT_EQ(text.err, "");
}

// The model state beside the tables, as a finished build leaves it.
void write_state(const fs::path& path, double target_acc, double accuracy, int modeltype = 1) {
    // The target comes before the accuracy in the parameters, and both are doubles, so a swapped
    // call compiles. With the default modeltype, 0.9 and 0.95 describe a target already met, while
    // 0.96 and 0.95 leave work to estimate.
    model::OKTModel okt(path.string());
    okt.modeltype = core::Value(modeltype);
    okt.target_acc = core::Value(target_acc);
    okt.accuracy = core::Value(accuracy);
    okt.save();
}

// A cleaned table of `classes` classes, the label following the first attribute.
std::string classes_table(int rows, int classes) {
    // Labels take turns, so 300 rows give 60 per class with five classes and 100 with three. The
    // first attribute keeps classes apart: label 0 lies in 0 to 6, label 1 in 10 to 16. With five
    // classes, row 8 is 31,2,3.
    std::string text;
    for (int i = 0; i < rows; ++i) {
        const int label = i % classes;
        text += std::to_string(label * 10 + i % 7) + "," + std::to_string(i * 13 % 17) + "," + std::to_string(label) + "\n";
    }
    return text;
}

TEST_F(EstimatorPrograms, ManyClassesAndOneValidationRow) {
    // Five classes without a network file: the stand-in network has one output and the binary
    // loss; a validation file of one row is a table of one row.
    fs::create_directory(dir.path() / "C");
    dir.write("C/train.csv", classes_table(300, 5));
    dir.write("C/val.csv", "3,4,1\n");
    const auto sgd = run({"predict_sgd_time", "C/none.pt", "C/train.csv", "C/val.csv", "-b_per_e", "20", "-json"});
    ASSERT_EQ(sgd.exit_status, 0) << sgd.err;
    EXPECT_TRUE(std::regex_match(sgd.out, PRIMING_JSON)) << sgd.out;

    // Three classes: the rigor probe has three outputs and the cross-entropy loss.
    dir.write("C/train.csv", classes_table(300, 3));
    // The state must lie beside the training table and its target must be above its accuracy;
    // otherwise the command would fail or give its early answer without training the probe.
    write_state(dir.path() / "C" / "model.okt", 0.96, 0.95);
    const auto rigor = run({"predict_rigor_time", "C/train.csv", "C/val.csv", "-b_per_e", "20", "-json"});
    ASSERT_EQ(rigor.exit_status, 0) << rigor.err;
    EXPECT_TRUE(std::regex_match(rigor.out, RIGOR_JSON)) << rigor.out;
}

TEST_F(EstimatorPrograms, PrimingTimeOfASavedNetwork) {
    ASSERT_EQ(run({"autosizing_thermal_NN", "W/model.pt", "W/train.csv", "W/val.csv"}).exit_status, 0);
    // Kept to show below that the estimate leaves the saved network file byte for byte as it was.
    const std::string network = dir.read("W/model.pt");
    const auto r = run({"predict_sgd_time", "W/model.pt", "W/train.csv", "W/val.csv", "-b_per_e", "20", "-json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, PRIMING_JSON)) << r.out;
    EXPECT_EQ(dir.read("W/model.pt"), network);

    // A table of another width than the network's input.
    fs::create_directory(dir.path() / "W2");
    // One attribute and a label in four rows give a 4x1 input, while the network was built on
    // three attributes. That is where 4x1 and 3x in the expected message come from; the network's
    // other dimension is left open.
    dir.write("W2/train.csv", "1,0\n2,1\n3,0\n4,1\n");
    const auto narrow = run({"predict_sgd_time", "W/model.pt", "W2/train.csv", "W2/train.csv"});
    EXPECT_EQ(narrow.exit_status, 255);
    EXPECT_EQ(narrow.out, "");
    // One record: the tensor library's message without its C++ backtrace.
    EXPECT_TRUE(std::regex_match(narrow.err, std::regex("ERROR:root:Processing ended due to: mat1 and mat2 shapes "
                                                        "cannot be multiplied \\(4x1 and 3x\\d+\\)\n")))
        << narrow.err;
}

TEST_F(EstimatorPrograms, PrimingTimeFailuresAndUsage) {
    // A status of 2 means the arguments were refused, 255 that processing failed. The record is
    // searched for as a substring, so it may be just the fixed beginning of a message.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string record;
    } cases[] = {
        {{"W/none.pt", "W/train.csv", "W/val.csv", "-b", "0"}, 2,
         "predict_sgd_time: error: argument -b: invalid value: 0 (must be at least 1)\n"},
        {{"W/none.pt", "W/train.csv", "W/val.csv", "-b_per_e", "0"}, 2,
         "predict_sgd_time: error: argument -b_per_e: invalid value: 0 (must be at least 1)\n"},
        {{"W/none.pt", "W/train.csv", "W/val.csv", "-b_per_e", "-5"}, 2,
         "predict_sgd_time: error: argument -b_per_e: invalid value: -5 (must be at least 1)\n"},
        {{"W/none.pt", "W1/train1.csv", "W/val.csv"}, 255, "ERROR:root:Processing ended due to: "},
        {{"W/none.pt", "W/missing.csv", "W/val.csv"}, 255, "ERROR:root:Processing ended due to: "},
        {{"W/none.pt", "W/train.csv", "W/val.csv", "-b", "x"}, 2, "usage: predict_sgd_time"},
        {{"W/none.pt", "W/train.csv"}, 2, "usage: predict_sgd_time"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"predict_sgd_time"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run(args, {{"ZMKDEBUG", "ERROR"}});
        EXPECT_EQ(r.exit_status, c.status) << c.args[1] << " " << c.args.back() << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.record), std::string::npos) << r.err;
    }
    expect_tables_unchanged();
}

TEST_F(EstimatorPrograms, RigorTimeEarlyAnswerReadsOnly) {
    write_state(dir.path() / "W" / "model.okt", 0.9, 0.95);
    const std::string state = dir.read("W/model.okt");
    const auto r = run({"predict_rigor_time", "W/train.csv", "W/val.csv", "-json"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The early answer is the duration text even though -json was given, so a caller that parses
    // JSON must be ready for this line.
    EXPECT_EQ(r.out, "0d 0h 0m 0s\n");
    EXPECT_EQ(r.err.find("Running Measurements"), std::string::npos);
    EXPECT_TRUE(r.err.ends_with("INFO:root:Accuracy Target Achieved\nINFO:root:Ending " + OSTRELLE + "\n")) << r.err;
    EXPECT_EQ(dir.read("W/model.okt"), state);

    // A target reached exactly; and a bare training file name finds the state in the current folder.
    write_state(dir.path() / "W" / "model.okt", 0.95, 0.95);
    // This calls the program directly because the fixture's run starts in the scratch root, while
    // a bare file name needs W as the working directory.
    const auto bare = testing::ostrelle({"predict_rigor_time", "train.csv", "val.csv"}, {.cwd = dir.path() / "W"});
    ASSERT_EQ(bare.exit_status, 0) << bare.err;
    EXPECT_EQ(bare.out, "0d 0h 0m 0s\n");
    expect_tables_unchanged();
}

TEST_F(EstimatorPrograms, RigorTimeFullEstimateLeavesTheStateAlone) {
    write_state(dir.path() / "W" / "model.okt", 0.96, 0.95);
    const std::string state = dir.read("W/model.okt");
    const auto r = run({"predict_rigor_time", "W/train.csv", "W/val.csv", "-json"}, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, RIGOR_JSON)) << r.out;
    EXPECT_EQ(testing::python("import json, sys\nd = json.loads(sys.stdin.read())\n"
                              "print(list(d), d['estimate_rigor_secs'] > 0)",
                              r.out),
              "['estimate_rigor_secs'] True\n");
    // Epochs 1 and 2 are also logged but are left out here, so records skips them. Each entry
    // appears once in this list because it serves as the set of prefixes; a repeated prefix would
    // count its lines twice.
    const std::vector<std::string> order = {
        "INFO:root:Starting " + OSTRELLE + " on W/train.csv", "INFO:root:Loading Data", "INFO:root:Done Loading Data",
        "INFO:root:Running Measurements", "INFO:root:Prediction Epoch 0", "INFO:root:Prediction Epoch 3",
        "INFO:root:Estimated time to build and prime model with effort: ", "INFO:root:Ending " + OSTRELLE};
    std::vector<std::string> expected = order;
    expected.insert(expected.begin() + 4, "INFO:root:Done Loading Data");  // after the preprocessing, with "\n"
    EXPECT_EQ(records(r.err, order), expected) << r.err;
    EXPECT_NE(r.err.find("INFO:root:Running Measurements\n"), std::string::npos);
    EXPECT_NE(r.err.find("INFO:root:Done Loading Data\n\n"), std::string::npos);
    EXPECT_EQ(dir.read("W/model.okt"), state);
    std::smatch saved;
    ASSERT_TRUE(std::regex_search(r.err, saved, std::regex("Saving OKTState with filename: (.*)/model.okt\n")));
    // The scratch state has the same file name as the user's, so the folder is what shows that the
    // save did not go to W.
    EXPECT_NE(saved[1].str(), "W");
    EXPECT_FALSE(fs::exists(saved[1].str()));
    // Three entries now: the two tables and the state that this test wrote.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "W"), fs::directory_iterator()), 3);
    expect_tables_unchanged();

    // A single seed is expected to cost exactly 0.0, and the smaller counts below must come out
    // negative.
    const auto one_seed = run({"predict_rigor_time", "W/train.csv", "W/val.csv", "-num_seeds", "1", "-json", "-b_per_e", "20"});
    ASSERT_EQ(one_seed.exit_status, 0) << one_seed.err;
    EXPECT_EQ(one_seed.out, "{\"estimate_rigor_secs\": 0.0}\n");
    // Fewer seeds than one are measured as well: the estimate is below zero, and its text counts
    // back from a day below it (-100 seconds are -1d 23h 58m 20s).
    const auto no_seed = run({"predict_rigor_time", "W/train.csv", "W/val.csv", "-num_seeds", "0", "-json", "-b_per_e", "20"});
    ASSERT_EQ(no_seed.exit_status, 0) << no_seed.err;
    EXPECT_TRUE(std::regex_match(no_seed.out, RIGOR_JSON)) << no_seed.out;
    EXPECT_EQ(testing::python("import json, sys\nprint(json.loads(sys.stdin.read())['estimate_rigor_secs'] < 0)",
                              no_seed.out),
              "True\n");
    const auto fewer = run({"predict_rigor_time", "W/train.csv", "W/val.csv", "-num_seeds", "-2", "-b_per_e", "20"});
    ASSERT_EQ(fewer.exit_status, 0) << fewer.err;
    // Fixing -1d 23h means the estimate must lie within the last hour below zero.
    EXPECT_TRUE(std::regex_match(fewer.out, std::regex("^-1d 23h \\d+m \\d+s\n$"))) << fewer.out;
    EXPECT_EQ(dir.read("W/model.okt"), state);

    // --verbose changes nothing; a threshold classifier's state is estimated in full.
    write_state(dir.path() / "W" / "model.okt", 0.9, 0.95, 2);
    const std::vector<std::string> quick = {"predict_rigor_time", "W/train.csv", "W/val.csv", "-b_per_e", "20"};
    const auto plain = run(quick, {{"ZMKDEBUG", "info"}});
    std::vector<std::string> verbose_args = quick;
    verbose_args.push_back("--verbose");
    const auto verbose = run(verbose_args, {{"ZMKDEBUG", "info"}});
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
    EXPECT_TRUE(std::regex_match(plain.out, DURATION)) << plain.out;
    EXPECT_TRUE(std::regex_match(verbose.out, DURATION)) << verbose.out;
    // The accuracy of 0.95 is above the target of 0.9, which gives the early answer for modeltype
    // 1. With modeltype 2 the measurements must run all the same.
    EXPECT_NE(plain.err.find("Running Measurements"), std::string::npos);
    EXPECT_EQ(shape_of(verbose.err), shape_of(plain.err));
}

TEST_F(EstimatorPrograms, RigorTimeFailuresAndUsage) {
    const auto no_state = run({"predict_rigor_time", "W/train.csv", "W/val.csv"}, {{"ZMKDEBUG", "ERROR"}});
    EXPECT_EQ(no_state.exit_status, 255);
    EXPECT_EQ(no_state.out, "");
    // The whole of stderr is compared, so a second record or a usage text would fail the test.
    EXPECT_EQ(no_state.err, "ERROR:root:Processing ended due to: Could not find OKTState.\n");

    // Without this state the run would end at the missing state, as above, and the single-class
    // table would not be what is tested.
    write_state(dir.path() / "W1" / "model.okt", 0.96, 0.95);
    const auto one_class = run({"predict_rigor_time", "W1/train1.csv", "W/val.csv"});
    EXPECT_EQ(one_class.exit_status, 255);
    EXPECT_EQ(one_class.out, "");

    // Batch counts below 1 are refused before anything is read, also beside a state that could be
    // estimated.
    write_state(dir.path() / "W" / "model.okt", 0.96, 0.95);
    // Read after write_state, so the comparison after the loop covers the refused runs alone.
    const std::string state = dir.read("W/model.okt");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"predict_rigor_time", "W/train.csv"},
          std::vector<std::string>{"predict_rigor_time", "W/train.csv", "W/val.csv", "-b", "x"},
          std::vector<std::string>{"predict_rigor_time", "W/train.csv", "W/val.csv", "-num_seeds", "x"},
          std::vector<std::string>{"predict_rigor_time", "W/train.csv", "W/val.csv", "-b", "0"},
          std::vector<std::string>{"predict_rigor_time", "W/train.csv", "W/val.csv", "-b_per_e", "-5"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.exit_status, 2) << args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("usage: predict_rigor_time")) << r.err;
    }
    EXPECT_EQ(dir.read("W/model.okt"), state);
}

// Every way out of an estimate removes its scratch folder and the copy of the state in it: Ctrl-C
// or SIGTERM during the probe network's training (the process then ends by that signal, as it
// would have at once), and a write past the file-size limit (an OS error of the command).
TEST_F(EstimatorPrograms, RigorTimeScratchFolderGoesOnEveryWayOut) {
    // The target is above the accuracy, so the command trains its probe network instead of
    // answering at once, and there is a scratch folder to clean up.
    write_state(dir.path() / "W" / "model.okt", 0.96, 0.95);
    // TMPDIR points to tmp, which puts the scratch folder where the test can see it. The program's
    // output goes to a file outside tmp, so it does not spoil the check that tmp is empty.
    const fs::path tmp = dir.path() / "tmp", output = dir.path() / "output.txt";
    fs::create_directory(tmp);
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.string()},
                                                     {"ZMKDEBUG", "INFO"}};
    // The large -b_per_e keeps the first epoch going long enough for the signal to arrive during
    // training. Paths come from dir.file because no working directory is set for these runs.
    const std::vector<std::string> args = {OSTRELLE, "predict_rigor_time", dir.file("W/train.csv"),
                                           dir.file("W/val.csv"), "-b_per_e", "1000000"};
    for (const int signum : {SIGINT, SIGTERM}) {
        // Without this, the second round would find the first round's Prediction Epoch 0 in the
        // old output and send its signal too early.
        fs::remove(output);
        const int pid = core::process::start(args, {.env = env, .output_file = output.string()});
        // The deadline keeps a program that does not reach training from hanging the test. The
        // signal is sent either way, and the process is then waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (dir.read("output.txt").find("Prediction Epoch 0") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, signum);
        // Zero reads as a normal exit, so if waitpid failed, the check below would fail too.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process must be ended by the signal itself. A handler that cleaned up and then
        // called exit, even with a status such as 130, would not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signum) << status << dir.read("output.txt");
        EXPECT_TRUE(fs::is_empty(tmp)) << signum;
    }
    core::process::Options limited;
    limited.env = env;
    limited.timeout = std::chrono::seconds(120);
    // The limit set by prlimit carries over to the program it starts. A write past it raises
    // SIGXFSZ, which by default kills the process, so status 255 with Errno 27 requires that the
    // write fail with an error instead.
    const auto r = core::process::run(
        // Four bytes: the temporary folder's trial file fits, as it does for Python's tempfile.
        {"prlimit", "--fsize=4", "--", OSTRELLE, "predict_rigor_time", dir.file("W/train.csv"), dir.file("W/val.csv")},
        limited);
    EXPECT_EQ(r.exit_status, 255) << r.signal;
    EXPECT_NE(r.err.find("ERROR:root:Processing ended due to: [Errno 27] File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(tmp));
    expect_tables_unchanged();
}

}  // namespace
}  // namespace quvenor
