/*
 * Tests the attribute search from its small rules up to whole runs. Hand-made capacity results
 * drive the scoring, ordering and stopping rules; tables built by numpy then go through
 * Attribute_rank. Its results are compared with known answers, with a Python reference script and,
 * through the captured log, with fresh engine calls. Tables hold the label in their last column,
 * and the names passed along are simply the column indices.
 */
#include "backend/selection/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/log_capture.hpp"
#include "backend/capacity/table_helpers.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::selection {
namespace {

using capacity::testing::LogCapture;
using capacity::testing::table;
using core::Value;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a result with two classes and fixed per-class figures, so a test states only what it
// varies. Class 0 has no parameters and no correct rows, which exercises the floors in
// predict_test_acc; class 1 has 3 parameters and 6 correct rows.
CapacityResult result(double accuracy, double G, std::int64_t changes = 0, std::int64_t numpoints = 10,
                      double nmc = 0.0) {
    CapacityResult r;
    r.accuracy = accuracy;
    r.G_clustering = G;
    r.changes = changes;
    r.numpoints = numpoints;
    r.non_majority_collisions = nmc;
    r.numfeats = 3;
    r.numclasses = 2;
    r.TPR_per_class = {0.5, 0.8};
    r.param_count_per_class = {0.0, 3.0};
    r.num_corrects_per_class = {0.0, 6.0};
    return r;
}

// Tables built by numpy: a list of [rows] per script line of output.
core::csv::Table numpy_table(const std::string& script) {
    // The script must print one JSON list of rows. Python writes floats with enough digits to read
    // back exactly, so no precision is lost on the way.
    return table(core::json::parse(quvenor::testing::python("import numpy as np, json\n" + script)));
}

TEST(SplitSearchRules, PredictedTestAccuracy) {
    // The factor is 1 - changes / (numpoints - non_majority_collisions), here 1 - 2/8, giving
    // 0.675.
    EXPECT_EQ(predict_test_acc(result(0.9, 1.0, 2, 10, 2.0)), 0.9 * (1.0 - 2.0 / 8.0));
    // With all 10 points colliding the divisor is 0, and 2/0 drives the score to minus infinity,
    // below every finite one.
    EXPECT_EQ(predict_test_acc(result(0.9, 1.0, 2, 10, 10.0)), -INFINITY);
    // Given a class, the score uses that class's own figures: rate 0.8, 3 parameters over 6
    // correct rows, so 0.4.
    EXPECT_EQ(predict_test_acc(result(0.9, 1.0), 1), 0.8 * (1.0 - 3.0 / 6.0));
    EXPECT_EQ(predict_test_acc(result(0.9, 1.0), 0), 0.5 * (1.0 - 1.0 / 1.0));  // both floored at 1
    auto nan_params = result(0.9, 1.0);
    nan_params.param_count_per_class[1] = NaN;
    // The floor of 1 must let a NaN through. With std::max that depends on argument order:
    // max(1.0, NaN) yields 1.0, while max(NaN, 1.0) yields NaN.
    EXPECT_TRUE(std::isnan(predict_test_acc(nan_params, 1)));
    EXPECT_THROW(predict_test_acc(result(0.9, 1.0), 2), core::IndexError);
}

TEST(SplitSearchRules, CandidateOrderings) {
    struct Case {
        CapacityResult r, b;
        bool favor_gen, ota;
        int oc;
        bool best;
    };
    // The last two rows rank by predicted test accuracy, whatever favor_gen says. With 1 change in
    // 10 points the score is 0.9 * 0.9 = 0.81, against 0.72 for 2 changes. In the NaN row G is
    // neither greater nor equal, so the better accuracy is not consulted.
    const Case cases[] = {
        {result(0.5, 2.0), result(0.9, 1.0), true, false, -1, true},    // generalisation first
        {result(0.9, 1.0), result(0.5, 1.0), true, false, -1, true},    // equal G, better accuracy
        {result(0.9, 1.0), result(0.9, 1.0), true, false, -1, false},   // a tie keeps the first
        {result(0.9, NaN), result(0.5, 1.0), true, false, -1, false},   // NaN compares false
        {result(0.9, 1.0), result(0.5, 2.0), false, false, -1, true},   // accuracy first
        {result(0.9, 2.0), result(0.9, 1.0), false, false, -1, true},   // equal accuracy, better G
        {result(0.9, 2.0), result(0.9, 2.0), false, false, -1, false},
        {result(0.9, 1.0, 1), result(0.9, 1.0, 2), true, true, -1, true},  // predicted test accuracy
        {result(0.9, 1.0, 2), result(0.9, 1.0, 2), false, true, -1, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(is_best_candidate(c.r, &c.b, c.favor_gen, c.ota, c.oc), c.best) << "case " << i;
        // A null best means nothing has been accepted yet, so each candidate wins, even the one
        // whose G is NaN.
        EXPECT_TRUE(is_best_candidate(c.r, nullptr, c.favor_gen, c.ota, c.oc));
    }
    EXPECT_TRUE(is_valid_candidate(result(0.5, 1.0), std::nullopt, false));
    // The bar is strict: a G of 1.0 does not beat 1.0. The last call shows that a true third
    // argument switches the bar off, since 0.5 passes.
    EXPECT_FALSE(is_valid_candidate(result(0.5, 1.0), 1.0, false));
    EXPECT_TRUE(is_valid_candidate(result(0.5, 1.5), 1.0, false));
    EXPECT_TRUE(is_valid_candidate(result(0.5, 0.5), 1.0, true));
}

TEST(SplitSearchRules, ContinueCriterion) {
    auto r = result(0.9, 1.0, 2, 100, 2.0);  // a fraction far from chance: no veto
    r.risk_clustering = 50.0;
    struct Case {
        double risk_to_beat, acc_to_beat;
        bool dont_consider_risk, ota;
        bool cont;
    };
    // The risk of 50 and accuracy of 0.9 must reach both bars and be strictly better on at least
    // one. A NaN bar fails each comparison and so stops the search. The last two rows ignore risk
    // and compare 0.9 * (1 - 2/98), about 0.882, with 0.5 and then 0.9.
    const Case cases[] = {
        {60.0, 0.9, false, false, true},   // lower risk, equal accuracy
        {60.0, 0.9, true, false, false},   // bar 200 but accuracy must rise
        {40.0, 0.8, false, false, false},  // risk above the bar
        {50.0, 0.8, false, false, true},   // equal risk, better accuracy
        {NaN, 0.5, false, false, false},
        {0.0, 0.5, false, true, true},     // predicted test accuracy above the bar
        {0.0, 0.9, false, true, false},
    };
    for (const auto& c : cases) {
        const auto got = _continue_criterion(c.risk_to_beat, c.acc_to_beat, r, 1, c.dont_consider_risk, c.ota, -1);
        EXPECT_EQ(got.cont, c.cont) << c.risk_to_beat << ' ' << c.acc_to_beat << ' ' << c.ota;
        // Under test-accuracy optimisation the risk is handed back as 0.0 and the accuracy as the
        // predicted one, so the next bar is in the same unit.
        EXPECT_EQ(got.risk, c.ota ? 0.0 : 50.0);
        EXPECT_EQ(got.accuracy, c.ota ? predict_test_acc(r) : 0.9);
    }
    // More than 5 of 10 coin tosses come up right with chance 386/1024. Times the 3 features to
    // choose one from, that is 1.1308594, the 113.08594% in the log.
    auto chance = result(0.5, 1.0, 0, 10, 5.0);  // a coin's accuracy: spurious
    chance.risk_clustering = 1.0;
    LogCapture log;
    // Both calls clear their bars, with risk 1 against 200 and then a predicted 0.5 against -1, so
    // only the veto can make them return false.
    EXPECT_FALSE(_continue_criterion(200.0, 0.0, chance, 1, false, false, -1).cont);
    EXPECT_FALSE(_continue_criterion(200.0, -1.0, chance, 1, false, true, -1).cont);
    EXPECT_EQ(log.count("Spurious risk: 113.08594%"), 2u);
    EXPECT_EQ(log.count("Correlations too spurious"), 1u);
}

TEST(SplitSearch, EdgeCaseTables) {
    const auto wide = numpy_table(R"(
rs = np.random.RandomState(3)
X = rs.random_sample((100, 100)); y = rs.randint(0, 5, 100); X[:, 32] = 2 * y
print(json.dumps(np.column_stack([X, y]).tolist())))");
    // One list of 100 names serves all tables in this test, including those with 10 and 2
    // attributes; it may be longer than the table needs.
    std::vector<std::int64_t> names(99 + 1);
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<std::int64_t>(i);
    // Attribute 32 is twice the label and settles the class alone, so the search must stop after
    // it and mark nothing as non-contributing.
    const auto first = Attribute_rank(wide, 5, 0, names, {.optimize_test_accuracy = true});
    EXPECT_EQ(first.min_cap_col_idx_list, std::vector<std::int64_t>{32});
    EXPECT_TRUE(first.increase_risk_idxs.empty());

    // Random values stay below 1, so 4.0 in column 3 marks the rows of class 2 and tells nothing
    // about the other classes. Optimising for class 2 must therefore pick that column alone.
    const auto favoured = numpy_table(R"(
rs = np.random.RandomState(4)
X = rs.random_sample((100, 10)); y = rs.randint(0, 5, 100); X[y == 2, 3] = 4.0
print(json.dumps(np.column_stack([X, y]).tolist())))");
    const auto second = Attribute_rank(favoured, 5, 0, names, {.optimize_test_accuracy = true, .optimize_class = 2});
    EXPECT_EQ(second.min_cap_col_idx_list, std::vector<std::int64_t>{3});

    // All attributes constant: with k = 0 nothing to rank; with k > 0 the first iteration has no
    // attribute to record, and the search fails.
    const auto constant = table({{1, 2, 0}, {1, 2, 1}, {1, 2, 0}, {1, 2, 1}});
    const auto none = Attribute_rank(constant, 2, 0, names, {});
    EXPECT_TRUE(none.min_cap_col_idx_list.empty());
    EXPECT_TRUE(none.risk_progression.empty());
    EXPECT_EQ(none.count, 1);
    // Constant attributes still count as tried, although none of them is ranked.
    EXPECT_EQ(none.already_tried, (std::vector<std::int64_t>{0, 1}));
    EXPECT_THROW(Attribute_rank(constant, 2, 2, names, {}), core::IndexError);
    // Forcing a column does not help: the first iteration still has no attribute of its own to
    // record.
    EXPECT_THROW(Attribute_rank(constant, 2, 1, names, {.idxs_to_keep = {0}}), core::IndexError);
    // With k = 0 this table gives no error by itself, as shown above, so here the index must be
    // the cause. Index 2 is the label, and -1 is rejected instead of counting from the end as in
    // Python.
    EXPECT_THROW(Attribute_rank(constant, 2, 0, names, {.idxs_to_keep = {2}}), core::IndexError);
    EXPECT_THROW(Attribute_rank(constant, 2, 0, names, {.idxs_to_keep = {-1}}), core::IndexError);
}

// Flattens a result into a list whose order must match what the reference script prints, since the
// two are compared by position as text.
Value to_value(const RankResult& r) {
    auto ints = [](const std::vector<std::int64_t>& v) { return Value(core::List(v.begin(), v.end())); };
    core::List risks(r.risk_progression.begin(), r.risk_progression.end());
    core::List accs;
    for (const auto& [i, a] : r.accuracy_progression) accs.push_back(Value::list({i, a}));
    return Value::list({ints(r.min_cap_col_idx_list), r.risk_to_beat, ints(r.already_tried),
                        ints(r.increase_risk_idxs), r.count, r.accuracy_to_beat, Value(risks), Value(accs),
                        r.baseline_acc});
}

TEST(SplitSearch, AgreesWithPythonReference) {
    // Integer values from 0 to 3 make repeated values and ties common. The last attribute is
    // constant, and attribute 0 copies the label in about 70% of rows. Labels are a shuffled 0, 1,
    // 2, ... cycle, so each class occurs: 40 rows in 3 classes give 14, 13 and 13. One case asks
    // for k = 6 with only 4 attributes.
    const std::string cases = quvenor::testing::python(R"(
import numpy as np, json
rs = np.random.RandomState(11)
out = []
for n, a, k_classes, k, keep, ota, oc, gen in [
        (40, 5, 2, 0, [], False, -1, None), (40, 5, 3, 2, [], False, -1, None),
        (60, 6, 3, 0, [4], False, -1, None), (60, 6, 3, 3, [1, 0], True, -1, None),
        (50, 5, 3, 0, [], True, 1, None), (50, 5, 2, 2, [], False, -1, 0.5),
        (30, 4, 2, 6, [], False, -1, None), (45, 6, 3, 0, [], True, -1, None)]:
    X = rs.randint(0, 4, size=(n, a)).astype(float)
    X[:, a - 1] = 2.0
    y = rs.permutation(np.arange(n) % k_classes)
    X[:, 0] = np.where(rs.random_sample(n) < 0.7, y, X[:, 0])
    out.append({"table": np.column_stack([X, y]).tolist(), "n_classes": k_classes, "k": k, "keep": keep,
                "ota": ota, "oc": oc, "gen": gen})
print(json.dumps(out)))");
    // The reference receives the very text that is parsed below, so both sides start from the same
    // numbers. It has to answer with one result per case, in the same order.
    const Value expected = core::json::parse(
        quvenor::testing::python("import runpy; runpy.run_path('" + quvenor::testing::source_dir() +
                                     "/tests/backend/selection/search_reference.py')",
                                 cases));
    const Value inputs = core::json::parse(cases);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Value& c = inputs.as_list()[i];
        SearchOptions options{.optimize_test_accuracy = c["ota"].truthy(),
                              .optimize_class = static_cast<int>(c["oc"].as_int())};
        // A null in the case leaves gen_to_beat unset, which means no bar, not a bar of zero.
        if (!c["gen"].is_none()) options.gen_to_beat = c["gen"].as_float();
        for (const auto& f : c["keep"].as_list()) options.idxs_to_keep.push_back(f.as_int());
        const auto t = table(c["table"]);
        std::vector<std::int64_t> names(t.cols - 1);
        for (std::size_t j = 0; j < names.size(); ++j) names[j] = static_cast<std::int64_t>(j);
        const auto got = Attribute_rank(t, static_cast<int>(c["n_classes"].as_int()), c["k"].as_int(), names, options);
        // Comparing text requires equal printed digits, keeps 1 apart from 1.0, and lets a NaN
        // match a NaN, which == would not.
        EXPECT_EQ(core::json::dumps(to_value(got)), core::json::dumps(expected.as_list()[i])) << "case " << i;
    }
}

// Every "Candidate" score equals that of a from-scratch engine call on the selection so far, the
// candidate and the forced columns, to the last bit; and the workers change nothing.
TEST(SplitSearch, IncrementalAndParallelMeasurementsMatchTheEngine) {
    // Rounding to one decimal makes values repeat. Columns 2 and 7 lean on the label, 7 more
    // strongly, so the search has something to find beside noise.
    auto t = numpy_table(R"(
rs = np.random.RandomState(5)
X = np.round(rs.random_sample((300, 12)) * 3, 1); y = rs.randint(0, 3, 300)
X[:, 2] += 0.1 * y; X[:, 7] += 0.3 * y
print(json.dumps(np.column_stack([X, y]).tolist())))");
    std::vector<std::int64_t> names(12);
    for (std::size_t j = 0; j < names.size(); ++j) names[j] = static_cast<std::int64_t>(j);
    const SearchOptions one{.idxs_to_keep = {5, 9}, .workers = 1};
    // Copied from `one` so that the number of workers is the only difference between the runs.
    SearchOptions four = one;
    four.workers = 4;
    LogCapture log1;
    const auto r1 = Attribute_rank(t, 3, 4, names, one);
    // Taken before the second run, because log1 is still in scope while that run logs.
    const auto lines1 = log1.lines();
    LogCapture log4;
    const auto r4 = Attribute_rank(t, 3, 4, names, four);
    EXPECT_EQ(r1, r4);
    // The order of the lines counts too, so workers must not let their finishing order reach the
    // log.
    EXPECT_EQ(lines1, log4.lines());

    // Replays the log: a "Chosen columns" line resets the selection, and the "Candidate" lines
    // after it are checked against that selection.
    std::vector<std::int64_t> chosen;
    std::size_t checked = 0;
    for (const auto& line : lines1) {
        if (line.starts_with("Chosen columns thus far: ")) {
            chosen.clear();
            const Value listed = core::py::literal_eval(line.substr(25));
            // The selection so far: the listed columns less the non-contributing and forced ones.
            const auto& skip = r1.increase_risk_idxs;
            // The two forced columns end the list and are dropped here. Writing j + 2 < size
            // avoids the unsigned wrap that size - 2 would give for a shorter list.
            for (std::size_t j = 0; j + 2 < listed.size(); ++j) {
                const auto c = listed.as_list()[j].as_int();
                if (std::find(skip.begin(), skip.end(), c) == skip.end()) chosen.push_back(c);
            }
        } else if (line.starts_with("Candidate ")) {
            // The prefix is 10 characters long, and stoll stops at the space after the number.
            const auto c = std::stoll(line.substr(10));
            // The order is the selection, then the candidate, then forced columns 5 and 9, as the
            // search lays them out.
            std::vector<std::int64_t> collist = chosen;
            collist.push_back(c);
            collist.push_back(5);
            collist.push_back(9);
            const auto fresh = capacity::multiclasscapreq_np_fast(t, 3, {.collist = collist});
            // The logged score is the predicted test accuracy, even though these options do not
            // ask to optimise it.
            EXPECT_EQ(line, "Candidate " + std::to_string(c) + " score: " + core::py::float_repr(predict_test_acc(fresh)));
            ++checked;
        }
    }
    // Without this, a change in the log wording would leave nothing to compare and the test would
    // still pass.
    EXPECT_GT(checked, 30u);
}

}  // namespace
}  // namespace quvenor::selection
