// The system meter on a real validation stub: a split table, a threshold classifier built on its
// training part and the stub rendered from the model state.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "backend/builders/builder_commands.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/selection/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/python_oracle.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

using core::Value;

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

// The validation stub of a two-attribute, two-class DT model: the state's model information
// with the settings of a table that needed no cleaning.
std::string render_stub(const model::OKTModel& state) {
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"'DT'\","
        " 'trainfile': ['clean.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
        " 'target_column': 2, 'important_idxs': [0, 1], 'ignore_idxs': [], 'important_cols': ['a', 'b'],"
        " 'n_attrs': 2, 'n_classes': 2, 'preprocess_required': False, 'preprocess_in_clean': False}");
    const Value info = state.get_model_info();
    for (const auto& [key, value] : info.as_dict()) data[key] = value;
    return reporting::Reporting().print_predictor(data);
}

TEST(MetersEndToEnd, SystemMeterOnAThresholdClassifiersStub) {
    quvenor::testing::TempDir dir;
    dir.write("clean.csv", quvenor::testing::python(
                               "import numpy as np\nnp.random.seed(1)\nx = np.random.uniform(0, 1, (300, 2))\n"
                               "y = (x.sum(1) + np.random.normal(0, 0.2, 300) > 1).astype(int)\n"
                               "for r, c in zip(x, y): print('%r,%r,%d' % (r[0], r[1], c))\n"));
    ASSERT_EQ(run(selection::run_split_trainval, {dir.file("val.csv"), "-inputfile", dir.file("clean.csv"), "-trainfile",
                                                  dir.file("train.csv"), "--cleanfile", "-forcesplit", "8"}),
              0);
    ASSERT_EQ(run(builders::run_buildMEClassifier, {dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")}), 0);
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    ASSERT_NE(std::trunc(state.test_perc.as_float()), 1.0);
    dir.write("stub.py", render_stub(state) + "\n");
    const double expected = std::trunc(state.accuracy.as_float() * 10000) / 100;

    std::filesystem::create_directories(dir.file("hidden/scipy"));
    dir.write("hidden/scipy/__init__.py", "raise ImportError('hidden for this test')\n");
    for (bool hide_scipy : {false, true}) {
        quvenor::testing::ScopedEnv path("PYTHONPATH", hide_scipy ? std::optional<std::string>(dir.file("hidden"))
                                                                   : std::nullopt);
        std::string out;
        ASSERT_EQ(run(run_system_meter, {dir.file("stub.py"), dir.file("model.pt"), dir.file("clean.csv"), "-json"}, &out),
                  0)
            << hide_scipy;
        const Value report = core::json::parse(out);
        EXPECT_DOUBLE_EQ(report["train_accuracy"].as_float(), expected) << hide_scipy;
        EXPECT_EQ(report["classifier_type"], Value("DT"));
        EXPECT_EQ(report["instance_count"], Value(300));
    }
}

}  // namespace
}  // namespace quvenor::meters
