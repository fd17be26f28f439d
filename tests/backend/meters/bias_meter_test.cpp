/*
 * Runs the bias meter on small tables and models and compares its line with fixed text or with the
 * same calculation done in numpy. The saved state's model type decides how predictions are made:
 * by a Python classifier in model.pt, by a stub script, or by a network. Each way, random rows
 * within the range of the training data are classified, and the classes picked most and least
 * often make up the report. A run therefore needs the training table, the state and a matching
 * model in one folder.
 */
#include <gtest/gtest.h>

#include <torch/torch.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "backend/builders/builder_commands.hpp"
#include "backend/capacity/log_capture.hpp"
#include "backend/meters/bias_report.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

using quvenor::testing::TempDir;

struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

// Turns an exit request into a plain status, so a test can check a refused run like a normal one.
// What was printed before the exit is kept; other exceptions pass through and fail the test.
template <typename Command>
Outcome run(Command command, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    Outcome outcome;
    try {
        outcome.status = command(args, io);
    } catch (const core::ExitRequest& request) {
        outcome.status = request.status;
    }
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// Two attributes and a class in the last column. The single row of class 2 makes three classes, so
// the counts have three entries.
const std::string TABLE = "0.5,3,0\n2.25,-1,1\n1.0,7.5,0\n4.0,2,1\n3.5,0.5,2\n";
const std::string TWO_CLASS_TABLE = "0.5,3,0\n2.25,-1,1\n1.0,7.5,0\n4.0,2,1\n";

// Writes the state the meter reads to choose its way of predicting. Tests that build their model
// with a real builder do not call this.
void state(const TempDir& dir, int modeltype) {
    model::OKTModel s(dir.file("model.okt"));
    s.modeltype = modeltype;
    s.save();
}

// The extra words replace the default, so passing {} drops -json and gives the text form. The file
// a.py is named but never written by these tests.
Outcome bias_meter(const TempDir& dir, const std::vector<std::string>& extra = {"-json"}) {
    std::vector<std::string> args{dir.file("a.py"), dir.file("model.pt"), dir.file("train.csv")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(run_bias_meter, args);
}

// The counts of classes 0 .. n-1 that numpy gives: seed 0, one uniform column per attribute
// between its float32 extremes, `predict` (Python source over `rows`) on the float64 rows.
std::string numpy_bias_line(const std::string& table, const std::string& predict) {
    // With 10000 rows, dividing the difference of two counts by 100 gives percentage points: 6000
    // against 4000 is 20.0. Columns are drawn one after another from a single seeded generator, so
    // their order affects every value. On equal counts argmax and argmin both take the lowest
    // class.
    return quvenor::testing::python(
        "import numpy as np\n"
        "data = np.loadtxt('" + table + "', delimiter=',', ndmin=2).astype(np.float32)\n"
        "n = len(set(np.trunc(data[:, -1]).tolist()))\n"
        "np.random.seed(0)\n"
        "rows = np.hstack([np.random.uniform(float(data[:, j].min()), float(data[:, j].max()), (10000, 1))"
        " for j in range(data.shape[1] - 1)])\n"
        "p = np.asarray(" + predict + ").reshape(-1)\n"
        "c = [int((p == i).sum()) for i in range(n)]\n"
        "print('{\"model_bias\":%r, \"towards_class\":%d, \"away_from_class\":%d}'"
        " % ((max(c) - min(c)) / 100, int(np.argmax(c)), int(np.argmin(c))))\n");
}

TEST(MetersBiasMeter, CountsToReport) {
    const struct {
        std::vector<std::int64_t> counts;
        std::string json;
        std::string text;
    } cases[] = {
        {{6000, 4000}, R"({"model_bias":20.0, "towards_class":0, "away_from_class":1})", "20.00% higher chance to pick class 0 over class 1"},
        {{5001, 4999}, R"({"model_bias":0.02, "towards_class":0, "away_from_class":1})", "0.02% higher chance to pick class 0 over class 1"},
        {{3850, 6150}, R"({"model_bias":23.0, "towards_class":1, "away_from_class":0})", "23.00% higher chance to pick class 1 over class 0"},
        {{5000, 5000}, R"({"model_bias":0.0, "towards_class":0, "away_from_class":0})", "0.00% higher chance to pick class 0 over class 0"},
        {{2000, 4000, 4000, 0}, R"({"model_bias":40.0, "towards_class":1, "away_from_class":3})", "40.00% higher chance to pick class 1 over class 3"},
    };
    for (const auto& c : cases) {
        // The counts of a case add up to 10000, so {3850, 6150} gives 2300/100 = 23.00. Ties go to
        // the lowest class: {2000, 4000, 4000, 0} names class 1 over class 3, and two equal counts
        // name class 0 twice.
        const Bias bias = bias_of(c.counts);
        EXPECT_EQ(bias_line(bias, true), c.json);
        EXPECT_EQ(bias_line(bias, false), "Model bias:                         " + c.text);
    }
    // Class identifiers 0 and 2 give two classes: rows of class 2 are not counted.
    const std::vector<double> predictions{0, 2, 1, 2, 0};
    EXPECT_EQ(count_classes(predictions, 2), (std::vector<std::int64_t>{2, 1}));
    // With no classes there is no largest or smallest count to report.
    EXPECT_THROW(bias_of(std::vector<std::int64_t>{}), core::ValueError);
}

TEST(MetersBiasMeter, ThresholdRoadPrintsTheLineAndRemovesTheCopy) {
    TempDir dir;
    dir.write("train.csv", TWO_CLASS_TABLE);
    // The model is Python source despite its ending. It ignores the values and gives class 0 to
    // the first 6000 of 10000 rows, so the result is known in advance; its print shows that output
    // made while loading comes before the report.
    dir.write("model.pt",
              "import numpy\nprint('loaded')\ndef classify(rows):\n    out = numpy.ones(len(rows))\n"
              "    out[:6000] = 0\n    return out\n");
    state(dir, model::ECMODEL);
    const Outcome json = bias_meter(dir);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "loaded\n{\"model_bias\":20.0, \"towards_class\":0, \"away_from_class\":1}\n");
    // The classifier is loaded through a copy named model.py, which must be gone after the run.
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.py")));
    EXPECT_EQ(bias_meter(dir).out, json.out);  // two runs, one result
    const Outcome text = bias_meter(dir, {});
    EXPECT_EQ(text.out, "loaded\nModel bias:                         20.00% higher chance to pick class 0 over class 1\n");
}

TEST(MetersBiasMeter, BuiltThresholdClassifierAgreesWithNumpy) {
    TempDir dir;
    const std::string train = dir.write("train.csv", TABLE);
    std::filesystem::copy_file(train, dir.file("t.csv"));
    // The builder also leaves the state the meter needs, so none is written by hand here. The
    // third file, none.csv, does not exist and the build still succeeds.
    ASSERT_EQ(run(builders::run_buildMEClassifier, {dir.file("model.pt"), dir.file("t.csv"), dir.file("none.csv")}).status, 0);
    const Outcome got = bias_meter(dir);
    ASSERT_EQ(got.status, 0) << got.err;
    // The numpy side loads the built model itself, with a loader named outright because Python
    // would not import a file ending in .pt.
    EXPECT_EQ(got.out, numpy_bias_line(train, "__import__('importlib.machinery').machinery.SourceFileLoader('m', '" +
                                                  dir.file("model.pt") + "').load_module().classify(rows)"));
}

TEST(MetersBiasMeter, ForestRoadTakesTheNewestStub) {
    TempDir dir;
    dir.write("train.csv", TABLE);
    dir.write("stub_old.py", "def __classify(rows):\n    return [2] * len(rows)\n");
    // Set back an hour, as two files written one after the other could carry the same time and
    // leave the choice open.
    std::filesystem::last_write_time(dir.file("stub_old.py"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // The last lines print only when the stub runs as a script. The expected output has no "main",
    // so the stub must be loaded as a module.
    dir.write("stub_new.py",
              "import numpy\ndef __classify(rows, return_probabilities=False):\n"
              "    return (rows[:, 0] > 2.25).astype(int)\nif __name__ == '__main__':\n    print('main')\n");
    state(dir, model::XGBMODEL);
    capacity::testing::LogCapture log;
    const Outcome got = bias_meter(dir);
    ASSERT_EQ(got.status, 0) << got.err;
    // The old stub would put all rows in class 2, so a wrong choice of file could not give this
    // line.
    EXPECT_EQ(got.out, numpy_bias_line(dir.file("train.csv"), "(rows[:, 0] > 2.25).astype(int)"));
    EXPECT_EQ(log.count("Measuring the bias of " + dir.file("stub_new.py")), 1U);
}

TEST(MetersBiasMeter, LinkNamedModelPyIsRemovedNotFollowed) {
    TempDir dir, elsewhere;
    dir.write("train.csv", TABLE);
    dir.write("model.pt", "def classify(rows):\n    return rows[:, 1] > 2\n");
    const std::string target = elsewhere.write("upload.py", "precious\n");
    // The link sits exactly where the copy goes. Writing through it would overwrite the file in
    // the other folder.
    std::filesystem::create_symlink(target, dir.file("model.py"));
    state(dir, model::ECMODEL);
    const Outcome got = bias_meter(dir);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(elsewhere.read("upload.py"), "precious\n");
    // Asked separately because exists() follows links and would also be false for a link whose
    // target is gone.
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("model.py")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.py")));
}

TEST(MetersBiasMeter, NetworkRoadAgreesWithNumpy) {
    TempDir dir;
    const std::string train = dir.write("train.csv", TABLE);
    torch::nn::Linear only(2, 1);
    // With weights 1 and -1 and no bias the output is the first attribute minus the second, which
    // is easy to repeat in numpy.
    only->weight.set_data(torch::tensor({{1.0f, -1.0f}}));
    only->bias.set_data(torch::tensor({0.0f}));
    network::save(dir.file("model.pt"), torch::nn::Sequential(only));
    state(dir, model::PTMODEL);
    const Outcome got = bias_meter(dir);
    ASSERT_EQ(got.status, 0) << got.err;
    // A single output of at least 0 means class 1: attributes 3 and 1 give 2, so class 1. The rows
    // become float32 before the subtraction, as in the network, so values close to 0 fall on the
    // same side.
    EXPECT_EQ(got.out, numpy_bias_line(train, "rows.astype(np.float32)[:, 0] - rows.astype(np.float32)[:, 1] >= 0"));

    // This network wants three inputs but the table has two attributes, so the run must fail
    // without printing a report.
    network::save(dir.file("model.pt"), torch::nn::Sequential(torch::nn::Linear(3, 2)));
    const Outcome wide = bias_meter(dir);
    EXPECT_EQ(wide.status, -1);
    EXPECT_EQ(wide.out, "");
}

TEST(MetersBiasMeter, MissingStateAndOtherKinds) {
    TempDir dir;
    dir.write("train.csv", TABLE);
    {
        // The block ends the capture before the second half of the test runs.
        capacity::testing::LogCapture log;
        const Outcome missing = bias_meter(dir);
        EXPECT_EQ(missing.status, -1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(log.count("Processing ended due to: Could not find OKTState."), 1U);
    }
    // A model type without a way of predicting is not an error: the run ends with 0 and prints
    // nothing.
    state(dir, 5);
    const Outcome other = bias_meter(dir);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, "");
    // Too few arguments end in status 2, apart from the -1 of a run that fails later.
    EXPECT_EQ(run(run_bias_meter, {"a.py"}).status, 2);
}

}  // namespace
}  // namespace quvenor::meters
