// The system meter on a real validation stub: a split table, a threshold classifier built on its
// training part and the stub rendered from the model state.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "backend/builders/builder_commands.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/selection/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

using core::Value;

// Runs a command in this process with captured streams and gives back its exit status. A command
// that ends by throwing an ExitRequest yields the status it carries, so both ways of ending look
// the same to the caller. Other exceptions pass through and fail the test. The text in `e` is
// dropped, and `out` is filled on both ways of ending.
int run(core::commands::CommandFn command, const std::vector<std::string>& args, std::string* out = nullptr) {
    std::ostringstream o, e;
    core::commands::JobIO io{o, e, "ostrelle"};
    int status = 0;
    try {
        status = command(args, io);
    } catch (const core::ExitRequest& request) {
        status = request.status;
    }
    if (out != nullptr) *out = o.str();
    return status;
}

// The validation stub of a two-attribute, two-class model of `kind` ("'DT'" or "'RF'"): the
// state's model information with the settings of a table that needed no cleaning.
std::string render_stub(const model::OKTModel& state, const std::string& kind = "'DT'") {
    // The value of `kind` carries its own single quotes, because it is put between double quotes
    // in the literal: "'DT'" becomes the string 'DT' with the quotes still in it, just as the
    // target is a pair of quotes and not an empty string. Without them the setting would lose its
    // quotes.
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"" + kind + "\","
        " 'trainfile': ['clean.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
        " 'target_column': 2, 'important_idxs': [0, 1], 'ignore_idxs': [], 'important_cols': ['a', 'b'],"
        " 'n_attrs': 2, 'n_classes': 2, 'preprocess_required': False, 'preprocess_in_clean': False}");
    const Value info = state.get_model_info();
    // The state's entries go in last, so they win over a setting of the same name above. `info` is
    // a named local because the loop walks a dict that belongs to it, which must live as long as
    // the loop.
    for (const auto& [key, value] : info.as_dict()) data[key] = value;
    return reporting::Reporting().print_predictor(data);
}

// 300 rows of two attributes, class 1 mostly where their sum is above 1.
void write_table(const quvenor::testing::TempDir& dir) {
    // The fixed seed gives the same table on every run. The noise blurs the border between the
    // classes: a row with the sum 0.9 becomes class 1 when its noise is above 0.1.
    dir.write("clean.csv", quvenor::testing::python(
                               "import numpy as np\nnp.random.seed(1)\nx = np.random.uniform(0, 1, (300, 2))\n"
                               "y = (x.sum(1) + np.random.normal(0, 0.2, 300) > 1).astype(int)\n"
                               "for r, c in zip(x, y): print('%r,%r,%d' % (r[0], r[1], c))\n"));
}

// The table split into train.csv and val.csv, and a model built on them by `builder`.
void split_and_build(const quvenor::testing::TempDir& dir, core::commands::CommandFn builder) {
    write_table(dir);
    // An ASSERT leaves only this helper, not the test that called it. That is why the tests wrap
    // the call in ASSERT_NO_FATAL_FAILURE; without it they would go on to load a model that was
    // not built.
    ASSERT_EQ(run(selection::run_split_trainval, {dir.file("val.csv"), "-inputfile", dir.file("clean.csv"), "-trainfile",
                                                  dir.file("train.csv"), "--cleanfile", "-forcesplit", "8"}),
              0);
    ASSERT_EQ(run(builder, {dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")}), 0);
}

TEST(MetersEndToEnd, SystemMeterOnAThresholdClassifiersStub) {
    quvenor::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(split_and_build(dir, builders::run_buildMEClassifier));
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    ASSERT_NE(std::trunc(state.test_perc.as_float()), 1.0);
    dir.write("stub.py", render_stub(state) + "\n");
    // The accuracy is a fraction, and the report holds a percentage cut, not rounded, to two
    // decimals: 0.87666 becomes 8766.6, then 8766, then 87.66.
    const double expected = std::trunc(state.accuracy.as_float() * 10000) / 100;

    std::filesystem::create_directories(dir.file("hidden/scipy"));
    // Python searches PYTHONPATH before its installed packages, so this package is found in place
    // of the real SciPy and its import fails as if SciPy were not installed.
    dir.write("hidden/scipy/__init__.py", "raise ImportError('hidden for this test')\n");
    for (bool hide_scipy : {false, true}) {
        quvenor::testing::ScopedEnv path("PYTHONPATH", hide_scipy ? std::optional<std::string>(dir.file("hidden"))
                                                                   : std::nullopt);
        if (hide_scipy) {  // the stub then prints its SciPy note before the report
            const auto direct = core::process::run(
                {"python3", dir.file("stub.py"), dir.file("clean.csv"), "-validate", "-headerless", "-cleanfile", "-json"});
            EXPECT_TRUE(direct.out.starts_with("Note: If you install scipy")) << direct.out << direct.err;
        }
        std::string out;
        ASSERT_EQ(run(run_system_meter, {dir.file("stub.py"), dir.file("model.pt"), dir.file("clean.csv"), "-json"}, &out),
                  0)
            << hide_scipy;
        // The parse also checks that the meter's output is JSON alone: in the second round the
        // stub writes its note first, and that note must not reach this text.
        const Value report = core::json::parse(out);
        EXPECT_DOUBLE_EQ(report["train_accuracy"].as_float(), expected) << hide_scipy;
        EXPECT_EQ(report["classifier_type"], Value("DT"));
        EXPECT_EQ(report["instance_count"], Value(300));
    }
}

TEST(MetersEndToEnd, BiasMeterOnABoostedTreeStub) {
    quvenor::testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(split_and_build(dir, builders::run_measured_xgboost));
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    ASSERT_EQ(state.modeltype, Value(model::XGBMODEL));
    dir.write("stub_1.py", render_stub(state, "'RF'") + "\n");

    std::string out;
    ASSERT_EQ(run(run_bias_meter, {dir.file("a.py"), dir.file("model.pt"), dir.file("train.csv"), "-json"}, &out), 0);
    // The reference draws 10000 uniform rows within each column's training range, one column after
    // the other from seed 0, and classifies them with the stub. The bias is the gap between the
    // largest and smallest class count in percent: 5200 and 4800 rows give 400 / 100 = 4.0. The
    // order of the draws matters, since another order gives other rows and counts.
    const std::string numpy = quvenor::testing::python(
        "import importlib.util, sys, numpy as np\n"
        "spec = importlib.util.spec_from_file_location('model', '" + dir.file("stub_1.py") + "')\n"
        "m = importlib.util.module_from_spec(spec); sys.modules['model'] = m; spec.loader.exec_module(m)\n"
        "data = np.loadtxt('" + dir.file("train.csv") + "', delimiter=',', ndmin=2).astype(np.float32)\n"
        "np.random.seed(0)\n"
        "rows = np.hstack([np.random.uniform(float(data[:, j].min()), float(data[:, j].max()), (10000, 1))"
        " for j in range(2)])\n"
        "p = np.asarray(getattr(m, '__classify')(rows)).reshape(-1)\n"
        "c = [int((p == i).sum()) for i in range(2)]\n"
        "print('{\"model_bias\":%r, \"towards_class\":%d, \"away_from_class\":%d}'"
        " % ((max(c) - min(c)) / 100, int(np.argmax(c)), int(np.argmin(c))))\n");
    // Compared as text from the last brace on, so the number format and the order of the members
    // must agree too, while anything printed before the report is ignored.
    EXPECT_EQ(out.substr(out.rfind('{')), numpy.substr(numpy.rfind('{')));
    EXPECT_FALSE(std::filesystem::exists(dir.file("model.py")));
}

}  // namespace
}  // namespace quvenor::meters
