/*
 * Tests the training of boosted trees, from capacity figures to the saved state. Small tests pin
 * the settings, the importance order, the stopping rule and the evaluation log. Larger ones
 * generate noisy tables with a Python script, train on them and compare log, best limit and
 * predictions with the Python package or with the booster itself. The command test runs argument
 * lists through measured and checks status, output and state file. Comparisons are exact, so they
 * lean on fixed seeds.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "backend/builders/booster.hpp"
#include "backend/builders/builder_commands.hpp"
#include "backend/builders/eval_log.hpp"
#include "backend/builders/rf_settings.hpp"
#include "backend/builders/xgboost_build.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/model/root_log.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

extern "C" void omp_set_num_threads(int);

namespace quvenor::builders {
namespace {

using core::csv::Table;

// One booster thread for the test program and the Python oracle; results do not depend on it.
const bool single_threaded = [] {
    // The variable exists for this side effect: its initialiser normally runs before main, so the
    // count is set before a test trains.
    omp_set_num_threads(1);
    return true;
}();

// A noisy table of integer attributes: class 1 when two attributes and a noise term pass a bound.
std::string noisy_table(int seed, int rows, int classes) {
    // The sum of two attributes and the noise runs from 0 to 23 and is cut into equal bands: with
    // 2 classes 12 and up is class 1, with 3 the bounds are 8 and 16. The third attribute has no
    // part in the label. A fixed seed gives the same table on each call.
    return testing::python(R"(
import numpy as np
rs = np.random.RandomState()" + std::to_string(seed) + R"()
x = rs.randint(0, 10, size=()" + std::to_string(rows) + R"(, 3)).astype(float)
y = ((x[:, 0] + x[:, 1] + rs.randint(0, 6, size=len(x))) * )" + std::to_string(classes) + R"( // 24).clip(0, )" +
                           std::to_string(classes - 1) + R"()
for row, label in zip(x, y):
    print(','.join('%g' % v for v in row) + ',%g' % label)
)");
}

TEST(BuildersXGBoost, SettingsFromCapacities) {
    struct Case {
        std::size_t r;
        std::int64_t n_classes;
        Capacities capacities;
        double risk, learning_rate;
        std::int64_t depth, n_estimators;
    };
    // The risk is the first capacity as a percentage of the second, rounded to two places: 100 /
    // 400 gives 25.0 and 1 / 20001 gives 0.0. The learning rate is 1 - risk / 100, but 0.02 in the
    // cases where the risk is 100 or more. Estimators are 100 per class. The rate for 14.29 is
    // written as an expression so that it rounds to the very double EXPECT_EQ asks for.
    const std::vector<Case> cases = {
        {1000, 2, {100, 400}, 25.0, 0.75, 4, 200},
        {1000, 2, {50, 200}, 25.0, 0.75, 4, 200},
        {500, 2, {300, 300}, 100.0, 0.02, 6, 200},
        {500, 2, {400, 300}, 133.33, 0.02, 6, 200},
        {500, 2, {1, 20001}, 0.0, 1.0, 2, 200},
        {500, 2, {10, 80}, 12.5, 0.875, 2, 200},
        {500, 3, {1, 7}, 14.29, 1.0 - 14.29 / 100.0, 2, 300},
        {500, 2, {1000, 1000}, 100.0, 0.02, 7, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacities.MEC);
        const RFSettings s = rf_settings(c.r, c.n_classes, c.capacities);
        EXPECT_EQ(s.RF_risk, c.risk);
        EXPECT_EQ(s.learning_rate, c.learning_rate);
        EXPECT_EQ(s.max_depth, c.depth);
        EXPECT_EQ(s.n_estimators, c.n_estimators);
        EXPECT_EQ(s.n_early_stopping_rounds, 10);
    }
    EXPECT_EQ(core::py::float_repr(rf_settings(1000, 2, {100, 400}).learning_rate), "0.75");
    EXPECT_EQ(training_params(2, 4, 0.75)[4].second, "0.75");
    // Class 1 has no rows but keeps its place with 0.0, so positions in the result are still class
    // numbers.
    EXPECT_EQ(class_balance(std::vector<double>{0, 2, 2, 2}), (std::vector<double>{0.25, 0.0, 0.75}));
}

TEST(BuildersXGBoost, RankingOrder) {
    // Scores are divided by their total of 8 and sorted downwards. f3 and f12 tie at 1 / 8 and
    // come out by feature number, neither in input order nor as text, where 12 would precede 3.
    const core::Value ranked =
        importance_ranking({{"f0", 2.0}, {"f12", 1.0}, {"f3", 1.0}, {"f5", 4.0}});
    EXPECT_EQ(core::py::repr(ranked), "{'5': 0.5, '0': 0.25, '3': 0.125, '12': 0.125}");
    EXPECT_EQ(core::py::repr(importance_ranking({})), "{}");
}

TEST(BuildersXGBoost, StoppingRule) {
    struct Case {
        std::vector<double> errors;
        int stop_after;  // -1: never stops
        int best;
    };
    const std::vector<double> flat(12, 0.5);
    std::vector<double> late = {0.5, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.3, 0.3, 0.3, 0.3, 0.3,
                                0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
    // A stop comes at the tenth round in a row without a strict improvement, so at best + 10. In
    // late, the 0.4 of round 1 would have led to a stop at round 11, but 0.3 arrives at round 10
    // and moves it to 20.
    const std::vector<Case> cases = {
        {flat, 10, 0},                          // equal errors never improve
        {{0.5, 0.4, 0.3, 0.2, 0.1}, -1, 4},     // no stop
        {late, 20, 10},                         // a strict improvement restarts the count
        {{0.5, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.4}, -1, 10},  // nine stale rounds
    };
    for (const Case& c : cases) {
        EarlyStopping rule(10);
        int stopped = -1;
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            if (rule.update(static_cast<int>(i), c.errors[i])) {
                stopped = static_cast<int>(i);
                break;
            }
        }
        EXPECT_EQ(stopped, c.stop_after);
        EXPECT_EQ(rule.best_iteration(), c.best);
    }
}

TEST(BuildersXGBoost, EvaluationLog) {
    EXPECT_EQ(_fmt_metric({"v", {0.25}}), "v:0.25");
    EXPECT_EQ(_fmt_metric({"v", {0.5, 0.01}}), "v:0.5+0.01");
    EXPECT_EQ(_fmt_metric({"v", {0.5, 0.01}}, false), "v:0.5");
    EXPECT_EQ(_fmt_metric({"v", {0.1234567}}), "v:0.123457");
    EXPECT_EQ(_fmt_metric({"v", {1e-7}}), "v:1e-07");
    EXPECT_THROW(_fmt_metric({"v", {}}), core::ValueError);
    EXPECT_THROW(_fmt_metric({"v", {1, 2, 3}}), core::ValueError);

    testing::RootLog log;
    const TrainingEnv two{.iteration = 3, .end_iteration = 9, .evaluation_result_list = {{"a", {0.5}}, {"b", {2}}}};
    log_evaluation()(two);
    log_evaluation(std::nullopt)(two);
    // With a period of 1 this round is due, so the rank alone keeps it silent; in the next call
    // the empty result list does. Silent calls show by their absence from the expected text.
    log_evaluation(1)(TrainingEnv{.rank = 1, .iteration = 0, .evaluation_result_list = {{"a", {0.5}}}});
    log_evaluation(1)(TrainingEnv{.iteration = 0, .evaluation_result_list = {}});
    log_evaluation(5)(two);  // neither a fifth round nor the first or last
    log_evaluation(5)(TrainingEnv{.iteration = 8, .end_iteration = 9, .evaluation_result_list = {{"a", {1}}}});
    EXPECT_EQ(log.text(), "INFO:root:[3]\ta:0.5\tb:2\n\nINFO:root:[8]\ta:1\n\n");
    EXPECT_EQ(parse_eval_text("[0]\teval-merror:0.55000000000000004").front().values.front(), 0.55);
}

Table load(const testing::TempDir& dir, const std::string& name, const std::string& text) {
    return core::csv::load_table(dir.write(name, text));
}

// The result is row after row without the label column. Writing c + 1 < cols avoids cols - 1,
// which would wrap around for an unsigned zero.
std::vector<double> attributes(const Table& t) {
    std::vector<double> x;
    for (std::size_t r = 0; r < t.rows; ++r)
        for (std::size_t c = 0; c + 1 < t.cols; ++c) x.push_back(t.at(r, c));
    return x;
}
std::vector<double> labels(const Table& t) {
    std::vector<double> y;
    for (std::size_t r = 0; r < t.rows; ++r) y.push_back(t.at(r, t.cols - 1));
    return y;
}

// Rounds, best limit and every per-round error equal those of the Python package's training.
TEST(BuildersXGBoost, TrainingMatchesThePythonPackage) {
    testing::TempDir dir;
    for (int classes : {2, 3}) {
        SCOPED_TRACE(classes);
        const Table train = load(dir, "train.csv", noisy_table(3, 300, classes));
        const Table val = load(dir, "val.csv", noisy_table(4, 120, classes));
        testing::RootLog log;
        const FitResult fit = fit_xgb_model_standard(attributes(train), labels(train), attributes(val), labels(val), 3,
                                                     10, 100 * classes, 3, 0.75);
        const std::string ours = log.text();
        const std::string theirs = testing::python(R"(
import os
os.environ['OMP_NUM_THREADS'] = '1'
import numpy as np, xgboost
t = np.loadtxt(')" + dir.file("train.csv") + R"(', delimiter=',')
v = np.loadtxt(')" + dir.file("val.csv") + R"(', delimiter=',')
dtrain = xgboost.DMatrix(t[:, :-1], label=t[:, -1])
dval = xgboost.DMatrix(v[:, :-1], label=v[:, -1])
params = {'verbosity': 0, 'objective': 'multi:softprob', 'num_class': len(np.unique(t[:, -1])), 'max_depth': 3,
          'eta': 0.75, 'eval_metric': 'merror', 'seed': 0}
history = {}
b = xgboost.train(params, dtrain, )" + std::to_string(100 * classes) + R"(, evals=[(dval, 'eval')],
                  early_stopping_rounds=10, evals_result=history, verbose_eval=False)
for i, e in enumerate(history['eval']['merror']):
    print('INFO:root:[%d]\teval-merror:%g\n' % (i, e))
print(b.best_iteration + 1)
)");
        // The script's last line is the best limit. Searching from size - 2 steps over the final
        // newline and finds the one before that line, so the cut leaves the log text on the left
        // and, say, "7\n" on the right.
        const std::size_t cut = theirs.rfind('\n', theirs.size() - 2);
        EXPECT_EQ(ours, theirs.substr(0, cut + 1));
        EXPECT_EQ(std::to_string(fit.best_ntree_limit) + "\n", theirs.substr(cut + 1));
        const std::size_t records = static_cast<std::size_t>(std::count(ours.begin(), ours.end(), '['));
        EXPECT_EQ(records, static_cast<std::size_t>(fit.rounds_trained));
    }
}

// The stored tree tables, walked as the predictor walks them, predict what the booster predicts.
TEST(BuildersXGBoost, TreeTablesPredictAsTheBooster) {
    testing::TempDir dir;
    const std::string train_text = noisy_table(5, 240, 3);
    const std::string val_text = noisy_table(6, 90, 3);
    const Table train = load(dir, "train.csv", train_text);
    const Table val = load(dir, "val.csv", val_text);
    // A fixed answer replaces the capacity measurement: 40 / 160 is a risk of 25 and so a learning
    // rate of 0.75. The state is read back from model.okt, beside the model.pt named here.
    run_xgboost(train, val, dir.file("model.pt"),
                [](const Table&, std::span<const double>) { return Capacities{40, 160}; });
    // The tables store the yes child alone, so the walk goes there, or one past it when the value
    // is not below the split, and relies on the two children having neighbouring ids. A leaf,
    // marked -1, stays where it is, which lets rows that end at different depths share the 64
    // steps. Tree t adds to the margin of class t % n.
    const std::string walked = testing::python(R"(
import json, numpy as np
from numpy import array
f = json.load(open(')" + dir.file("model.okt") + R"('))['fields']
vals, feats, yes, logits = (eval(f[k]) for k in ('split_vals_dict', 'split_feats_dict', 'yes_children_dict', 'logits_dict'))
n = f['n_classes']
def predict(x):
    margins = np.zeros((len(x), n))
    for t in range(f['n_boosters']):
        node = np.zeros(len(x), dtype=int)
        for _ in range(64):
            leaf = yes[t][node] == -1
            right = x[np.arange(len(x)), feats[t][node]] >= vals[t][node]
            node = np.where(leaf, node, yes[t][node] + right)
        margins[:, t % n] += logits[t][node]
    return margins.argmax(axis=1)
for name in (')" + dir.file("train.csv") + "', '" + dir.file("val.csv") + R"('):
    a = np.loadtxt(name, delimiter=',')
    p = predict(a[:, :-1])
    print(p.tolist(), repr(float(np.mean(p == a[:, -1]))))
print(f['modeltype'], f['accuracy'], f['val_accuracy'], f['n_boosters'], f['RF_importance_ranking'] != {})
)");
    // The booster's own predictions with the best limit.
    const FitResult fit = fit_xgb_model_standard(attributes(train), labels(train), attributes(val), labels(val), 3, 10,
                                                 300, rf_settings(240, 3, {40, 160}).max_depth,
                                                 rf_settings(240, 3, {40, 160}).learning_rate);
    std::string booster_preds;
    for (const DMatrix* m : {fit.dtrain.get(), fit.dval.get()}) {
        std::size_t columns = 0;
        const std::vector<float> probs = fit.booster->predict(*m, fit.best_ntree_limit, columns);
        std::vector<double> preds = argmax_rows(probs, columns);
        // Whole numbers make repr print [0, 2] as the script's tolist does, not [0.0, 2.0].
        std::vector<std::int64_t> ints(preds.begin(), preds.end());
        core::Value list = core::Value::list();
        for (std::int64_t p : ints) list.append(p);
        booster_preds += core::py::repr(list) + "\n";
    }
    std::istringstream lines(walked);
    std::string line_train, line_val, summary;
    std::getline(lines, line_train);
    std::getline(lines, line_val);
    std::getline(lines, summary);
    // The printed list contains spaces itself, so the accuracy is what follows the last one.
    const std::string acc_train = line_train.substr(line_train.rfind(' ') + 1);
    const std::string acc_val = line_val.substr(line_val.rfind(' ') + 1);
    EXPECT_EQ(line_train.substr(0, line_train.rfind(' ')) + "\n" + line_val.substr(0, line_val.rfind(' ')) + "\n",
              booster_preds);
    // Each round has three trees, one per class, and the tables stop at the best limit, so stale
    // rounds are not counted.
    EXPECT_EQ(summary, "3 " + acc_train + " " + acc_val + " " + std::to_string(3 * fit.best_ntree_limit) + " True");
}

struct Outcome {
    int status;
    std::string out;
};

Outcome measured(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    core::commands::JobIO io{out, err, "ostrelle"};
    try {
        // Braced initialisers are evaluated left to right, so the command has run before out.str()
        // reads its output. Function arguments in parentheses would not promise that order.
        return {run_measured_xgboost(args, io), out.str()};
    } catch (const core::ExitRequest& e) {
        return {e.status, out.str()};
    }
}

TEST(BuildersXGBoost, CommandOnNoisyTable) {
    testing::TempDir dir;
    const std::string train = dir.write("train.csv", noisy_table(1, 300, 2));
    const std::string val = dir.write("val.csv", noisy_table(2, 150, 2));
    testing::RootLog log;
    const Outcome first = measured({dir.file("model.pt"), train, val});
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "");
    const std::string state = dir.read("model.okt");
    const core::Value f = core::json::parse(state)["fields"];
    EXPECT_EQ(f["modeltype"].as_int(), 3);
    const std::int64_t n = f["n_boosters"].as_int() / 2;
    std::smatch m;
    const std::string text = log.text();
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Actual Best Tree Limit: (\\d+)")));
    EXPECT_EQ(std::stoll(m[1]), n);
    std::size_t rounds = 0;
    while (text.find("[" + std::to_string(rounds) + "]\teval-merror:") != std::string::npos) ++rounds;
    // The best round is n - 1 counted from zero and the stop comes ten later, so n + 10 rounds are
    // logged unless the cap of 100 * 2 comes first. With n = 7 the best is round 6, the stop round
    // 16, and there are 17 records.
    EXPECT_EQ(static_cast<std::int64_t>(rounds), std::min<std::int64_t>(200, n + 10));
    const std::string dict = f["split_vals_dict"].as_str();
    EXPECT_EQ(std::count(dict.begin(), dict.end(), ':'), 2 * n);

    ASSERT_EQ(measured({dir.file("model.pt"), train, val}).status, 0);
    EXPECT_EQ(dir.read("model.okt"), state);

    // Labels 0 and 2 leave out class 1. The command ends with -1, and the state of the earlier
    // runs must survive byte for byte.
    const std::string bad = dir.write("bad.csv", "1,2,0\n3,4,2\n5,1,2\n2,2,0\n");
    const Outcome failed = measured({dir.file("model.pt"), bad, bad});
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(dir.read("model.okt"), state);
    EXPECT_EQ(measured({dir.file("model.pt"), train}).status, 2);
    EXPECT_EQ(measured({"-h"}).status, 0);
}

}  // namespace
}  // namespace quvenor::builders
