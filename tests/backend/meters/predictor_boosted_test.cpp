// The boosted-tree predictor program against the booster that built it: a state from
// measured_xgboost turned into a validation stub, whose own validation counts what the builder
// counted on the training and the validation table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/builders/builder_commands.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::meters {
namespace {

using core::Value;

// A noisy table of three integer attributes whose class grows with the sum of the first two.
std::string integer_table(int seed, int rows, int classes) {
    return quvenor::testing::python("import numpy as np\nrs = np.random.RandomState(" + std::to_string(seed) +
                                    ")\nx = rs.randint(0, 10, size=(" + std::to_string(rows) +
                                    ", 3))\ny = ((x[:, 0] + x[:, 1] + rs.randint(0, 6, size=len(x))) * " +
                                    std::to_string(classes) + " // 24).clip(0, " + std::to_string(classes - 1) +
                                    ")\nfor r, c in zip(x, y): print('%d,%d,%d,%d' % (r[0], r[1], r[2], c))\n");
}

// The stub of a three-attribute 'RF' state of a table that needed no cleaning.
std::string boosted_stub(const model::OKTModel& state) {
    Value data = core::py::literal_eval(
        "{'header_str': '', 'system_meter_str': '', 'add_cleanfile_flag': True, 'model_type': \"'RF'\","
        " 'trainfile': ['train.csv'], 'mapping': '{}', 'ignore_labels': [], 'ignore_cols': [], 'target': \"''\","
        " 'target_column': 3, 'important_idxs': [0, 1, 2], 'ignore_idxs': [], 'important_cols': ['a', 'b', 'c'],"
        " 'n_attrs': 3, 'preprocess_required': False, 'preprocess_in_clean': False}");
    const core::Value info = state.get_model_info();
    for (const auto& [key, value] : info.as_dict()) data[key] = value;
    data["n_classes"] = state.n_classes;
    return reporting::Reporting().print_predictor(data);
}

TEST(PredictorBoosted, ValidationCountsWhatTheBoosterCounted) {
    for (int classes : {2, 3}) {
        SCOPED_TRACE(classes);
        quvenor::testing::TempDir dir;
        dir.write("train.csv", integer_table(3, 400, classes));
        dir.write("val.csv", integer_table(4, 150, classes));
        std::ostringstream out, err;
        core::commands::JobIO io{out, err, "ostrelle"};
        ASSERT_EQ(builders::run_measured_xgboost({dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")}, io),
                  0)
            << err.str();
        model::OKTModel state(dir.file("model.okt"));
        state.load();
        ASSERT_EQ(state.modeltype, Value(model::XGBMODEL));
        ASSERT_EQ(state.n_classes, Value(classes));
        const std::string stub = dir.write("stub.py", boosted_stub(state) + "\n");
        const std::vector<std::pair<std::string, Value>> tables = {{"train.csv", state.accuracy},
                                                                  {"val.csv", state.val_accuracy}};
        for (const auto& [table, accuracy] : tables) {
            const core::process::Result r = core::process::run(
                {"python3", stub, dir.file(table), "-validate", "-headerless", "-cleanfile", "-json"});
            ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
            const Value report = core::json::parse(r.out);
            EXPECT_EQ(report["number_correct"].as_float() / report["instance_count"].as_float(), accuracy.as_float())
                << table;
            EXPECT_EQ(report["classifier_type"], Value("RF"));
        }
    }
}

}  // namespace
}  // namespace quvenor::meters
