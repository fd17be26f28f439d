/*
 * Runs the thermal autosizing command inside the test process and checks what it leaves behind:
 * status, streams, root log and files. run() captures the status and streams in an Outcome, while
 * a RootLog created before the call collects the log and a TempDir holds the files. The tests
 * write small tables, call run(), then read the model, its state and the input files back from the
 * folder. Since the command rewrites its training file on success, comparisons of that file tell
 * whether the prepared table was reached.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backend/autosizing/autosizing_command.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/model/root_log.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::autosizing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    core::commands::JobIO io{out, err, "prog"};
    int status = 0;
    // A run may end by throwing an ExitRequest instead of returning; its status goes into the same
    // field, so tests compare both endings alike.
    try {
        status = run_autosizing_thermal_NN(args, io);
    } catch (const core::ExitRequest& e) {
        status = e.status;
    }
    return {status, out.str(), err.str()};
}

// Three classes, the attributes and labels of a separable table with a little noise.
std::string three_classes(int rows, int seed) {
    return testing::python(R"(
import numpy as np
rs = np.random.RandomState()" + std::to_string(seed) + R"()
x = rs.randn()" + std::to_string(rows) + R"(, 4)
y = (x[:, 0] > 0.4).astype(int) + (x[:, 1] > 0).astype(int)
print("\n".join(",".join(repr(float(v)) for v in row) for row in np.c_[x, y]))
)");
}

// Counts newline characters, so a last row without a line end would not be counted.
std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Seconds are rounded after the minutes are split off, with no carry: 3725.6 leaves 5.6 seconds
// and prints 6s, while 59.7 prints 60s rather than 1m 0s.
TEST(AutosizingCommand, DurationsAsTheBuildReportsThem) {
    EXPECT_EQ(duration_text(3725.6), "0d 1h 2m 6s");
    EXPECT_EQ(duration_text(59.7), "0d 0h 0m 60s");
    EXPECT_EQ(duration_text(90061.2), "1d 1h 1m 1s");
    EXPECT_EQ(duration_text(0.4), "0d 0h 0m 0s");
}

TEST(AutosizingCommand, MulticlassBuildWithBalancingKeepsEveryPreparedRowInTheFile) {
    testing::TempDir dir;
    const std::string train = three_classes(150, 3);
    dir.write("data.txt", train);
    dir.write("v.csv", three_classes(1, 4));  // a single validation row
    testing::RootLog log;
    const Outcome r = run({dir.file("model.pt"), dir.file("data.txt"), dir.file("v.csv"), "-balance"});
    ASSERT_EQ(r.status, 0) << log.text();
    const std::string text = log.text();
    // The backup of data.txt gets a .csv ending. Both it and the rewritten input hold all 150 rows
    // although -balance was given.
    EXPECT_EQ(lines(dir.read("data_unchanged.csv")), 150u);
    EXPECT_EQ(lines(dir.read("data.txt")), 150u);
    EXPECT_EQ(lines(dir.read("v_unchanged.csv")), 1u);
    const model::OKTModel state = [&] {
        model::OKTModel s(dir.file("model.okt"));
        s.load();
        return s;
    }();
    EXPECT_EQ(state.n_classes.as_int(), 3);
    EXPECT_EQ(state.n_components.as_int(), 4);
    torch::nn::Sequential net = network::load(dir.file("model.pt"));
    // The last layer has one output per class and the first one input per attribute, so the four
    // attributes were not projected to fewer.
    EXPECT_EQ(net[net->size() - 1]->as<torch::nn::Linear>()->options.out_features(), 3);
    EXPECT_EQ(net[0]->as<torch::nn::Linear>()->options.in_features(), 4);
    // The banner, the growth's rows and the closing records with the host program's name.
    EXPECT_EQ(text.rfind("INFO:root:\n\nINFO:root:" + std::string(100, '#') + "\nINFO:root:" + std::string(50, ' ') +
                             "Starting Autosizing NN.\n",
                         0),
              0u);
    EXPECT_NE(text.find("INFO:root:Starting building on " + dir.file("data.txt") + "\nINFO:root:Loading Data\n"),
              std::string::npos);
    EXPECT_NE(text.find("INFO:root:Done Loading Data\n\n"), std::string::npos);
    EXPECT_NE(text.find("INFO:root:Worst Guess Accuracy"), std::string::npos);
    EXPECT_NE(text.find("INFO:root:ONeuron PreTraining completed in 0d 0h 0m "), std::string::npos);
    EXPECT_NE(text.find("INFO:root:Saving Model...\n"), std::string::npos);
    const std::string ending = "INFO:root:" + std::string(100, '#') + "\nINFO:root:" + std::string(50, ' ') +
                               "Ending Autosizing NN.\nINFO:root:" + std::string(100, '#') + "\nINFO:root:Ending prog\n";
    // Compares the tail of the log, so nothing may be logged after the closing record.
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
}

TEST(AutosizingCommand, ClassCountTruncatesLabelsAndABareModelNameKeepsTheStateHere) {
    testing::TempDir dir;
    const fs::path cwd = fs::current_path();
    // The bare file names below resolve against the working folder, which belongs to the whole
    // process.
    fs::current_path(dir.path());
    dir.write("t.csv", "1,0\n2,0\n3,1.7\n4,1.7\n5,0\n6,1.7\n");
    dir.write("v.csv", "1,0\n6,1\n");
    testing::RootLog log;
    const Outcome r = run({"m.pt", "t.csv", "v.csv"});
    // Restored before the assertion, because a failing ASSERT returns from the test and would
    // leave later tests in the temporary folder.
    fs::current_path(cwd);
    ASSERT_EQ(r.status, 0);
    // The state is called model.okt even though the model is m.pt: only the folder follows the
    // model's path.
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    EXPECT_EQ(state.n_classes.as_int(), 2);
    // The measurement renumbers 1.7 to 1 in the prepared training file.
    EXPECT_EQ(dir.read("t.csv"), "1.0,0.0\n2.0,0.0\n3.0,1.0\n4.0,1.0\n5.0,0.0\n6.0,1.0\n");
}

TEST(AutosizingCommand, FailuresGoThroughTheFailurePathAndKeepWhatWasWritten) {
    testing::TempDir dir;
    dir.write("t.csv", "1,0\n2,0\n3,0\n");  // a single class: the capacity measurement fails
    dir.write("v.csv", "1,0\n");
    testing::RootLog log;
    const Outcome r = run({dir.file("model.pt"), dir.file("t.csv"), dir.file("v.csv")});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "WARNING: USE THIS PROGRAM AT YOUR OWN RISK. IT OVERWRITES THE INPUT FILES.\n");
    EXPECT_NE(log.text().find("INFO:root:EXCEPTION in ("), std::string::npos);
    EXPECT_NE(log.text().find("ERROR:root:Processing ended due to: math domain error\nINFO:root:Ending prog\n"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("t_unchanged.csv")));
    EXPECT_TRUE(fs::exists(dir.file("v_unchanged.csv")));
    EXPECT_FALSE(fs::exists(dir.file("model.pt")));
    // Still "1,0" and not "1.0,0.0": the failure came before the prepared table was written over
    // the input.
    EXPECT_EQ(dir.read("t.csv"), "1,0\n2,0\n3,0\n");
}

}  // namespace
}  // namespace quvenor::autosizing
