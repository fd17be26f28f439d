/*
 * Runs the classifier build command in-process on small tables in temporary directories and checks
 * what it leaves behind. A build writes a Python module, model.pt, and a JSON state, model.okt,
 * beside it. The tests compare exit status and output, read lines of the module and fields of the
 * state, and let Python load the module to classify the training rows. Later tests cover a state
 * kept from before, weighted sums, options and failures that must leave both files as they were.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "backend/builders/builder_commands.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::builders {
namespace {

// Reaches standard output ahead of anything else, even the help text.
const std::string WARNING_LINE = "WARNING: USE THIS PROGRAM AT YOUR OWN RISK. IT OVERWRITES THE INPUT FILES.\n";
// The row energies are 3, 4, 8, 8, 8 and 19.
const std::string WORKED = "1,2,1\n1,3,1\n2,6,0\n5,3,0\n4,4,2\n9,10,2\n";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome build(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    core::commands::JobIO io{out, err, "ostrelle"};
    int status = 0;
    // The command can end by a returned status or by an ExitRequest; both are folded into one
    // status so that tests need not tell them apart.
    try {
        status = run_buildMEClassifier(args, io);
    } catch (const core::ExitRequest& e) {
        status = e.status;
    }
    return {status, out.str(), err.str()};
}

// Loads the model file as a module and classifies the attribute columns of a table.
std::string classify(const std::string& model, const std::string& table) {
    // An explicit source loader is used because Python's import would not pick up a .pt file by
    // itself. With ndmin=2 a one-row table stays two-dimensional for the column slice. Both paths
    // are pasted into single-quoted Python strings, so they must hold no quote or backslash.
    return testing::python(R"(
import importlib.machinery, numpy as np
m = importlib.machinery.SourceFileLoader('m', ')" + model + R"(').load_module()
a = np.loadtxt(')" + table + R"(', delimiter=',', ndmin=2)
print(m.classify(a[:, :-1]).tolist())
)");
}

core::Value state_fields(const testing::TempDir& dir) {
    return core::json::parse(dir.read("model.okt"))["fields"];
}

// A final newline adds no empty entry, so lines.back() is the last line written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(BuildersMEClassifier, WorkedExample) {
    testing::TempDir dir;
    const std::string train = dir.write("t.csv", WORKED);
    // The third path names no existing file, and the build still succeeds.
    const Outcome got = build({dir.file("model.pt"), train, dir.file("nosuch.csv")});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, WARNING_LINE);
    const std::vector<std::string> lines = lines_of(dir.read("model.pt"));
    EXPECT_EQ(lines[0], "# Imports -- external");
    EXPECT_EQ(lines[2], "from numpy import array");
    // The module lists cuts in rising order, and labels[i] is the class above cut i. Below 6.0 the
    // default label 1 applies.
    EXPECT_EQ(lines[3], "energy_thresholds = array([6.0, 13.5])");
    EXPECT_EQ(lines[4], "labels = array([0.0, 2.0])");
    EXPECT_EQ(lines.back(), "numthresholds = 2");
    // The fifth row has label 2 but shares energy 8 with two rows of class 0, so it comes out as
    // 0. That one miss gives the accuracy 5/6 checked below.
    EXPECT_EQ(classify(dir.file("model.pt"), train), "[1.0, 1.0, 0.0, 0.0, 0.0, 2.0]\n");
    const core::Value f = state_fields(dir);
    EXPECT_EQ(core::json::dumps(f["modeltype"]), "2");
    EXPECT_EQ(core::json::dumps(f["MEC"]), "2");
    EXPECT_EQ(core::json::dumps(f["n_classes"]), "3");
    EXPECT_EQ(core::json::dumps(f["n_components"]), "2");
    EXPECT_EQ(core::json::dumps(f["default_label"]), "1");
    EXPECT_EQ(core::json::dumps(f["leaf_labels"]), "[0.0, 2.0]");
    EXPECT_EQ(core::json::dumps(f["energy_thresholds"]), "[6.0, 13.5]");
    EXPECT_EQ(core::json::dumps(f["accuracy"]), "0.8333333333333334");
    EXPECT_EQ(core::json::dumps(f["target_acc"]), "1.0");
    EXPECT_EQ(core::json::dumps(f["start_label"]), "\"\"");
    EXPECT_EQ(core::json::dumps(f["model"]), core::json::dumps(core::Value(dir.file("model.pt"))));
}

TEST(BuildersMEClassifier, TwoClassesAndAKeptState) {
    testing::TempDir dir;
    // Cuts 2.75 (class 1) and 7.5 (class 0), default 0; 2.5 lies at or below the lowest cut.
    const std::string train = dir.write("t.csv", "1,0\n2,0\n3,1\n7,1\n8,0\n2.5,0\n");
    // This state must be saved before the build, which takes it up: fields the build does not set
    // keep their earlier values.
    model::OKTModel earlier(dir.file("model.okt"));
    earlier.val_accuracy = 0.5;
    earlier.leaf_labels = core::Value::list({7.0});
    earlier.save();
    ASSERT_EQ(build({dir.file("model.pt"), train, "none.csv"}).status, 0);
    const std::string text = dir.read("model.pt");
    // With two classes the labels alternate from cut to cut, so the module stores only
    // start_label, the class just above the lowest cut, instead of a list.
    EXPECT_EQ(text.find("labels = "), std::string::npos);
    EXPECT_NE(text.find("    start_label = 1\n"), std::string::npos);
    EXPECT_EQ(classify(dir.file("model.pt"), train), "[0.0, 0.0, 1.0, 1.0, 0.0, 0.0]\n");
    const core::Value f = state_fields(dir);
    EXPECT_EQ(core::json::dumps(f["start_label"]), "1");
    // As no label list is produced for two classes, the earlier leaf_labels value survives.
    EXPECT_EQ(core::json::dumps(f["leaf_labels"]), "[7.0]");
    EXPECT_EQ(core::json::dumps(f["val_accuracy"]), "0.5");
    EXPECT_EQ(core::json::dumps(f["energy_thresholds"]), "[2.75, 7.5]");
}

TEST(BuildersMEClassifier, OneClassTable) {
    testing::TempDir dir;
    const std::string train = dir.write("t.csv", "1,2,0\n4,4,0\n0,1,0\n");
    ASSERT_EQ(build({dir.file("model.pt"), train, "v.csv"}).status, 0);
    const std::vector<std::string> lines = lines_of(dir.read("model.pt"));
    // A table of one class has no midpoint, so its only cut is the largest finite double. The
    // energies 3, 8 and 1 all lie below it and get the default label 0.
    EXPECT_EQ(lines[3], "energy_thresholds = array([1.7976931348623157e+308])");
    EXPECT_EQ(lines[4], "labels = array([0.0])");
    EXPECT_EQ(classify(dir.file("model.pt"), train), "[0.0, 0.0, 0.0]\n");
    const core::Value f = state_fields(dir);
    EXPECT_EQ(core::json::dumps(f["start_label"]), "0");
    EXPECT_EQ(core::json::dumps(f["leaf_labels"]), "\"\"");
    // That cut still counts, so both totals are 1 and not 0.
    EXPECT_EQ(core::json::dumps(f["MEC"]), "1");
    EXPECT_EQ(core::json::dumps(f["numthresholds"]), "1");
}

TEST(BuildersMEClassifier, WeightedEnergies) {
    testing::TempDir dir;
    // Plain sums would be 4, 8, 4 and 32, putting classes 0 and 2 into one group. The weights 1/2,
    // 1/3, 1/4 and 1/5 give about 1.28, 2.57, 2 and 10.27, which separates all four rows and needs
    // three cuts.
    const std::string train = dir.write("t.csv", "1,1,1,1,0\n2,2,2,2,1\n4,0,0,0,2\n8,8,8,8,0\n");
    ASSERT_EQ(build({dir.file("model.pt"), train, "v.csv", "-w_zip"}).status, 0);
    const std::string text = dir.read("model.pt");
    EXPECT_NE(text.find("\nw = array([0.5, 0.3333333333333333, 0.25, 0.2])\n"), std::string::npos);
    EXPECT_NE(text.find("np.sum(w * rows, axis=1, dtype=np.float128)"), std::string::npos);
    const std::vector<std::string> lines = lines_of(text);
    const std::size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], "numthresholds = 3");
    EXPECT_EQ(lines[n - 2], "#for weights");
    // Each of the four weights counts as one more threshold, so the state's numthresholds is 3 + 4
    // = 7 while MEC stays at 3 cuts.
    EXPECT_EQ(lines[n - 1], "numthresholds += 4");
    EXPECT_EQ(classify(dir.file("model.pt"), train), "[0.0, 1.0, 2.0, 0.0]\n");
    const core::Value f = state_fields(dir);
    EXPECT_EQ(core::json::dumps(f["numthresholds"]), "7");
    EXPECT_EQ(core::json::dumps(f["MEC"]), "3");
}

TEST(BuildersMEClassifier, StopatAndVerboseChangeOnlyTargetAcc) {
    testing::TempDir plain;
    testing::TempDir options;
    ASSERT_EQ(build({plain.file("model.pt"), plain.write("t.csv", WORKED), "v.csv"}).status, 0);
    // Options are accepted before as well as after the three paths.
    ASSERT_EQ(build({"-stopat", "0.95", options.file("model.pt"), options.write("t.csv", WORKED), "v.csv", "--verbose"})
                  .status,
              0);
    EXPECT_EQ(plain.read("model.pt"), options.read("model.pt"));
    core::Value a = state_fields(plain);
    core::Value b = state_fields(options);
    EXPECT_EQ(core::json::dumps(b["target_acc"]), "0.95");
    // The expected difference is copied over, and the fields holding paths are blanked because the
    // two directories differ. Any other differing field then fails the comparison.
    a["target_acc"] = 0.95;
    a["model"] = "";
    b["model"] = "";
    a["filename"] = "";
    b["filename"] = "";
    EXPECT_EQ(core::json::dumps(a), core::json::dumps(b));
}

TEST(BuildersMEClassifier, CommandErrors) {
    testing::TempDir dir;
    const std::string train = dir.write("t.csv", WORKED);
    const Outcome help = build({"-h"});
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(help.out.rfind(WARNING_LINE + "usage: buildMEClassifier", 0), 0u);
    EXPECT_NE(help.out.find("Quvenor's"), std::string::npos);
    const Outcome unknown = build({dir.file("model.pt"), train, "v.csv", "-nosuch"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, WARNING_LINE);
    // A bad option is refused before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.pt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.okt")));

    // A good build comes first, so that the failures below have existing files they could damage.
    ASSERT_EQ(build({dir.file("model.pt"), train, "v.csv"}).status, 0);
    const std::string model_before = dir.read("model.pt");
    const std::string state_before = dir.read("model.okt");
    // In turn: a cell that is no number, a table of a single row, a table without attribute
    // columns, and labels that include a negative class. The command refuses a single row even
    // though compute_thresholds accepts one.
    for (const std::string& bad : {std::string("1,2,1\n1,x,0\n"), std::string("1,2,1\n"), std::string("1\n2\n"),
                                   std::string("1,5\n2,-1\n")}) {
        SCOPED_TRACE(bad);
        const Outcome failed = build({dir.file("model.pt"), dir.write("bad.csv", bad), "v.csv"});
        EXPECT_EQ(failed.status, -1);
        EXPECT_EQ(failed.out, WARNING_LINE);
        // Both files must match their earlier content exactly, so a failing build has to stop
        // before it writes either.
        EXPECT_EQ(dir.read("model.pt"), model_before);
        EXPECT_EQ(dir.read("model.okt"), state_before);
    }
}

}  // namespace
}  // namespace quvenor::builders
