// The boosted-tree predictor program against the booster that built it: a state from
// measured_xgboost turned into a validation stub, whose own validation counts what the builder
// counted on the training and the validation table.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/builders/builder_commands.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/model/root_log.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

extern "C" void omp_set_num_threads(int);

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

// The logged value of a "<name>: <value>" record of the build.
std::string logged(const std::string& log, const std::string& name) {
    const std::size_t at = log.find(name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 2;
    return log.substr(from, log.find('\n', from) - from);
}

// Cells of three decimals: the training rows hold odd thousandths, so the booster splits halfway
// between them, on even thousandths in single precision, where the rows of the third table lie.
// Their classes are the booster's only when the program compares single-precision values as the
// booster does; in double precision -1.908 would fall below a split dumped as -1.90799999.
TEST(PredictorBoosted, ClassesOfThreeDecimalCellsAreThePythonBoostersOnEveryRow) {
    omp_set_num_threads(1);  // one booster thread here and in the Python package: the same trees
    quvenor::testing::TempDir dir;
    quvenor::testing::python(R"(
import numpy as np
rs = np.random.RandomState(7)
def table(name, rows, parity):
    x = (2 * rs.randint(-1000, 1000, size=(rows, 4)) + parity) / 1000.0
    y = ((x[:, 0] + x[:, 1] - x[:, 2] + rs.normal(0, 0.3, rows)) > 0).astype(int) + (x[:, 3] > 0.5)
    np.savetxt(')" + dir.path().string() + R"(/' + name, np.column_stack([x, y]), delimiter=',', fmt='%.3f')
table('train.csv', 2000, 1); table('val.csv', 600, 1); table('between.csv', 3000, 0)
)");
    std::ostringstream out, err;
    core::commands::JobIO io{out, err, "ostrelle"};
    testing::RootLog log;
    ASSERT_EQ(builders::run_measured_xgboost({dir.file("model.pt"), dir.file("train.csv"), dir.file("val.csv")}, io), 0)
        << err.str();
    model::OKTModel state(dir.file("model.okt"));
    state.load();
    dir.write("stub.py", boosted_stub(state) + "\n");

    const std::string verdicts = quvenor::testing::python(R"(
import os
os.environ['OMP_NUM_THREADS'] = '1'
import importlib.util, json, sys, numpy as np, xgboost
from numpy import array
d = ')" + dir.path().string() + R"(/'
load = lambda name: np.loadtxt(d + name, delimiter=',')
t, v = load('train.csv'), load('val.csv')
params = {'verbosity': 0, 'objective': 'multi:softprob', 'num_class': 3, 'max_depth': )" +
                                                            logged(log.text(), "Max Tree Depth Allowed") + R"(,
          'eta': )" + logged(log.text(), "Learning Rate") + R"(, 'eval_metric': 'merror', 'seed': 0}
dval = xgboost.DMatrix(v[:, :-1], label=v[:, -1])
b = xgboost.train(params, xgboost.DMatrix(t[:, :-1], label=t[:, -1]), )" +
                                                            logged(log.text(), "Max Ensemble Size Allowed") + R"(,
                  evals=[(dval, 'eval')], early_stopping_rounds=10, verbose_eval=False)
limit = b.best_iteration + 1
print('limit', limit)
spec = importlib.util.spec_from_file_location('stub', d + 'stub.py')
stub = sys.modules['stub'] = importlib.util.module_from_spec(spec)
spec.loader.exec_module(stub)
# The tree tables walked in double precision, as the program did before.
f = json.load(open(d + 'model.okt'))['fields']
vals, feats, yes, logits = (eval(f[k]) for k in ('split_vals_dict', 'split_feats_dict', 'yes_children_dict', 'logits_dict'))
def in_double(x):
    margins = np.zeros((len(x), 3))
    for tree in range(f['n_boosters']):
        node = np.zeros(len(x), dtype=int)
        for _ in range(64):
            node = np.where(yes[tree][node] == -1, node, yes[tree][node] + (x[np.arange(len(x)), feats[tree][node]] >= vals[tree][node]))
        margins[:, tree % 3] += logits[tree][node]
    return margins.argmax(axis=1)
for name in ('train.csv', 'val.csv', 'between.csv'):
    x = load(name)[:, :-1]
    theirs = b.predict(xgboost.DMatrix(x), iteration_range=(0, limit)).argmax(axis=1)
    for serial in (True, False):
        ours = getattr(stub, '__classify')(x, force_serial=serial)
        print(name, serial, int(np.sum(ours != theirs)))
# The table does catch a walk in double precision.
print('double precision misses some', bool(np.any(in_double(x) != theirs)))
)");
    EXPECT_EQ(verdicts, "limit " + logged(log.text(), "Actual Best Tree Limit") +
                            "\ntrain.csv True 0\ntrain.csv False 0\nval.csv True 0\nval.csv False 0\n"
                            "between.csv True 0\nbetween.csv False 0\ndouble precision misses some True\n");
}

}  // namespace
}  // namespace quvenor::meters
