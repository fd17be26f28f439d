/*
 * Exercises the capacity measurement of a table whose last column is the class label. Its results
 * are held against a Python reference, figures for small tables, and the same measurement done in
 * separate steps. Two side effects matter as much as the result: the call may rewrite the label
 * column in place, and it reseeds and draws from the global random generator. Tests that run it
 * twice therefore give each run its own copy of the table, and compare log records and generator
 * state along with the figures.
 */
#include "backend/capacity/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "backend/capacity/empirical_forest.hpp"
#include "backend/capacity/formulas.hpp"
#include "backend/capacity/risk_weighted.hpp"
#include "backend/model/ndarray.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/rng.hpp"
#include "log_capture.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;
using testing::column;
using testing::table;

// A position's value with arrays as plain lists, as JSON text: kinds and every bit compared.
std::string plain(const Value& v) {
    return core::json::dumps(model::NdArray::is_tagged(v) ? model::NdArray::from_value(v).tolist() : v);
}

TEST(CapacityEngine, MatchesThePythonReferenceBitForBit) {
    const Value cases = core::json::parse(quvenor::testing::python(core::files::read_file(
        quvenor::testing::source_dir() + "/tests/backend/capacity/engine_reference.py")));
    // Without a lower bound, an empty or shortened list of cases would let the loop below pass
    // having checked little or nothing.
    ASSERT_GT(cases.size(), 15u);
    for (const Value& c : cases.as_list()) {
        Table t = table(c["table"]);
        CapacityOptions options;
        // A case without a collist leaves the option unset, which is different from passing an
        // empty list.
        if (!c["collist"].is_none()) {
            options.collist.emplace();
            for (const Value& i : c["collist"].as_list()) options.collist->push_back(i.as_int());
        }
        const auto r = multiclasscapreq_np_fast(t, static_cast<int>(c["numclasses"].as_int()), options);
        const Value& expected = c["expected"];
        const std::string label = core::json::dumps(c["table"]).substr(0, 80);
        // Positions 23 to 31 and 33 to 37 are left out here;
        // UnmeasuredPositionsKeepTheirKindsThroughTheModelState checks them.
        for (int pos : {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 32}) {
            // JSON object keys are text, so position 3 is looked up as "3".
            const Value key(std::to_string(pos));
            EXPECT_EQ(plain(r.at(pos)), core::json::dumps(expected.as_dict().at(key)))
                << "position " << pos << " of " << label;
        }
        std::vector<double> labels;
        for (const Value& x : expected["labels"].as_list()) labels.push_back(x.as_float());
        // Read after the call, so this compares the labels as the measurement left them in the
        // table, not as they were passed in.
        EXPECT_EQ(column(t, t.cols - 1), labels) << label;
    }
}

// The attributes of the rows sum to 3, 4, 8, 8, 8 and 19. Three rows share the sum 8, with labels
// 0, 0 and 2: 3 collisions, 1 of them outside the majority. That leaves 6 - 1 = 5 correct rows, an
// accuracy of 5/6, and a rate of 1/2 for class 2. Going down the sums, the class runs 2, 0, 1, 1,
// which is 2 changes.
TEST(CapacityEngine, SixRowTableGivesTheDocumentedFigures) {
    Table t = table({{1, 2, 1}, {1, 3, 1}, {2, 6, 0}, {5, 3, 0}, {4, 4, 2}, {9, 10, 2}});
    const auto r = multiclasscapreq_np_fast(t, 3);
    EXPECT_EQ(r.changes, 2);
    EXPECT_EQ(r.collisions, 3.0);
    EXPECT_EQ(r.non_majority_collisions, 1.0);
    EXPECT_EQ(r.num_corrects_per_class, (std::vector<double>{2, 2, 1}));
    EXPECT_EQ(r.TPR_per_class, (std::vector<double>{1.0, 1.0, 0.5}));
    EXPECT_EQ(r.param_count_per_class, (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(r.ncorrect, 5.0);
    EXPECT_EQ(r.accuracy, 0.8333333333333334);
    EXPECT_EQ(r.num_of_each_class, (std::vector<std::int64_t>{2, 2, 2}));
    // log2(3), written here to ten decimals, hence the tolerance; the other doubles must match
    // exactly.
    EXPECT_NEAR(r.H, 1.5849625007, 1e-10);
    EXPECT_EQ(r.bestguess, 33.33333333333333);
    EXPECT_EQ(r.expcuts, 2);
    EXPECT_EQ(r.capacity, 15);
    EXPECT_EQ(r.RF_risk, 100.0);
}

TEST(CapacityEngine, TwoRowTableHasNoHiddenLayerAndNoChanceToGuess) {
    Table t = table({{0, 0}, {1, 1}});
    const auto r = multiclasscapreq_np_fast(t, 2);
    EXPECT_EQ(r.changes, 1);
    EXPECT_EQ(r.collisions, 0.0);
    EXPECT_EQ(r.accuracy, 1.0);
    EXPECT_EQ(r.H, 1.0);
    EXPECT_EQ(r.expcuts, 1);
    EXPECT_EQ(r.capacity, 2);
    EXPECT_EQ(r.risk_NN, 100.0);
    EXPECT_EQ(r.G_clustering, 2.0);
    EXPECT_EQ(r.risk_clustering, 100.0);
    EXPECT_EQ(r.chancetoguess, 0.0);
}

TEST(CapacityEngine, UnmeasuredPositionsKeepTheirKindsThroughTheModelState) {
    Table t = table({{1, 0}, {2, 1}, {3, 0}, {3, 1}, {5, 1}});
    const auto r = multiclasscapreq_np_fast(t, 2);
    for (int pos : {23, 24, 26, 27, 28, 29, 30, 31, 33, 34, 35, 36, 37}) {
        // The kind is tested first, so as_int is reached only for an int; a float -1.0 fails.
        EXPECT_TRUE(r.at(pos).is_int() && r.at(pos).as_int() == -1) << pos;
    }
    EXPECT_TRUE(r.at(25).is_float() && r.at(25).as_float() == 100.0);
    EXPECT_TRUE(r.at(14).is_bool() && !r.at(14).as_bool());
    EXPECT_TRUE(r.at(18).is_none());
    EXPECT_EQ(model::NdArray::from_value(r.at(11)).dtype(), model::DType::Int64);
    // Valid positions end at 37.
    EXPECT_THROW(r.at(38), core::IndexError);

    quvenor::testing::TempDir dir;
    model::OKTModel saved(dir.file("model.okt"));
    saved.train_capacity_result = r.to_value();
    saved.save();
    // A second model object reads the file, so the result compared below has really passed through
    // storage.
    model::OKTModel loaded(dir.file("model.okt"));
    loaded.load();
    const auto back = CapacityResult::from_value(loaded.train_capacity_result);
    EXPECT_EQ(back, r);
    // The JSON text also shows a changed kind, such as 2 turned into 2.0.
    EXPECT_EQ(core::json::dumps(back.to_value()), core::json::dumps(r.to_value()));

    Value broken = r.to_value();
    // A float at position 3 must be refused, not converted; the list of two below is refused as
    // well.
    broken[3] = 2.0;
    EXPECT_THROW(CapacityResult::from_value(broken), core::ValueError);
    EXPECT_THROW(CapacityResult::from_value(Value::list({1, 2})), core::ValueError);
}

TEST(CapacityEngine, FailuresLeaveTheTableAsItWas) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Table t;
        int numclasses;
        std::optional<std::vector<std::int64_t>> collist;
        std::string kind;
        std::string text;  // empty: any text
    };
    // Several tables use labels such as 1, 2, 3 or 5, not numbered from 0, so a renumbering left
    // behind by a failed call would show. In the last two cases the valid columns are 0 and 1:
    // column 2 is the label, and -1 does not count from the end.
    std::vector<Case> cases = {
        {"no rows", Table{0, 3, {}}, 2, {}, "ValueError", ""},
        {"more labels than classes", table({{0, 1}, {1, 2}, {2, 3}}), 2, {}, "IndexError", ""},
        {"fewer labels than classes", table({{0, 1}, {1, 2}, {2, 1}}), 3, {}, "ValueError", ""},
        {"NaN energy", table({{0, 1}, {nan, 2}, {2, 1}}), 2, {}, "ValueError", ""},
        {"NaN label", table({{0, 1}, {1, nan}}), 2, {}, "ValueError", ""},
        {"one class", table({{0, 5}, {1, 5}}), 1, {}, "ValueError", "math domain error"},
        {"column past the attributes", table({{0, 0, 1}, {1, 1, 2}}), 2, std::vector<std::int64_t>{2}, "IndexError", ""},
        {"negative column", table({{0, 0, 1}, {1, 1, 2}}), 2, std::vector<std::int64_t>{-1}, "IndexError", ""},
    };
    for (auto& c : cases) {
        const auto before = c.t.data;
        try {
            multiclasscapreq_np_fast(c.t, c.numclasses, {.collist = c.collist});
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
            if (!c.text.empty()) {
                EXPECT_EQ(std::string(e.what()), c.text) << c.what;
            }
        }
        EXPECT_EQ(c.t.data.size(), before.size()) << c.what;
        for (std::size_t i = 0; i < before.size(); ++i) {
            // NaN differs from itself, so the tables with a NaN need the second test to count as
            // unchanged.
            EXPECT_TRUE(c.t.data[i] == before[i] || (std::isnan(c.t.data[i]) && std::isnan(before[i]))) << c.what;
        }
    }
}

TEST(CapacityEngine, LeavesTheGeneratorFreshlySeeded) {
    // Moves the generator on first, so that the check cannot pass merely because nothing had been
    // drawn yet.
    core::rng::global().permutation(50);
    Table t = table({{1, 0}, {2, 1}, {3, 0}, {4, 1}});
    multiclasscapreq_np_fast(t, 2);
    core::rng::RandomState fresh(0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(core::rng::global().next_uint32(), fresh.next_uint32());
}

// The labels are already 0 and 1, so nothing is renumbered, and projecting the columns and
// indexing the labels by hand must lead to the same result as the full call.
TEST(CapacityEngine, MeasuresReadyProjectionsWithoutTheTable) {
    Table t = table({{1, 2, 0}, {3, 0, 1}, {2, 2, 1}, {0, 1, 0}, {4, 4, 1}});
    const auto whole = multiclasscapreq_np_fast(t, 2, {.collist = std::vector<std::int64_t>{0, 1}});
    const auto energies = project(t, std::vector<std::int64_t>{0, 1});
    const auto labels = class_labels(t, 2);
    EXPECT_FALSE(labels.renumbered);
    EXPECT_EQ(measure_energies(energies, labels.index, 2, 2), whole);
}

// n rows of three uniform attributes and a label of k classes that the first attribute shows.
Table learnable_table(std::size_t n, int k) {
    core::rng::RandomState rng(4);
    Table t{n, 4, {}};
    for (std::size_t r = 0; r < n; ++r) {
        // Adding a draw from [0, 1) to the label keeps the classes apart in the first attribute:
        // label 1 with a draw of 0.25 gives 1.25, and its floor is the label again. The fixed seed
        // gives the same table for the same n and k.
        const auto label = static_cast<double>(rng.randint(0, k));
        t.data.insert(t.data.end(), {label + rng.random_sample(), rng.random_sample(), rng.random_sample(), label});
    }
    return t;
}

// The forests and the risk-weighted trees run beside the network; records, results and the
// generator are those of the network's measurement followed by theirs, one after the other.
TEST(CapacityEngine, TrainedMeasurementsComeOutAsOneAfterAnother) {
    for (const int k : {2, 3}) {
        SCOPED_TRACE("classes " + std::to_string(k));
        const Table t = learnable_table(400, k);
        Table together = t;
        testing::LogCapture log;
        core::rng::global().permutation(7);
        const auto all = multiclasscapreq_np_fast(together, k, {.RWDT = true, .post_training_NN = true, .measure_RF = true});
        // Copied before the second run starts, so it holds the records of the first run only.
        const auto lines = log.lines();
        // A copy, because the separate steps below go on drawing from the global generator.
        core::rng::RandomState left = core::rng::global();

        // The same steps in sequence: the network alone, then the forests and the weighted trees.
        Table apart = t;
        testing::LogCapture sequence;
        core::rng::global().permutation(7);
        // This run also leaves its class labels in apart, which the steps after it read. Their
        // order has to stay as it is, since the records and the final generator state are both
        // compared.
        const auto network = multiclasscapreq_np_fast(apart, k, {.post_training_NN = true});
        // The combined run logs this line itself, so it is written by hand here to make the
        // records match.
        core::log::root().info("Measuring with SKLearn RF.");
        const auto forest = measure_for_RF(apart);
        // The forest measured on random data with the same class balance is the baseline for
        // RF_risk.
        const auto noise = measure_for_RF(generate_random_data_of_same_classbalance(apart, network.classbalance));
        const auto weighted = RWDT_measure(apart, k);

        EXPECT_EQ(lines, sequence.lines());
        EXPECT_EQ(all.sk_run_dict_nn, network.sk_run_dict_nn);
        EXPECT_EQ(all.post_training_capacity, network.post_training_capacity);
        EXPECT_EQ(all.sk_run_dict, forest.run_dict);
        EXPECT_EQ(all.RF_MEC, forest.true_MEC);
        const double rows = static_cast<double>(t.rows);
        // Both arguments are rows per unit of true_MEC, the noise first: 400 rows with a true_MEC
        // of 50 give 8.
        EXPECT_EQ(all.RF_risk, forest_risk(rows / static_cast<double>(noise.true_MEC), rows / static_cast<double>(forest.true_MEC)));
        EXPECT_EQ(all.RWDT_MEC, weighted.RWDT_MEC);
        EXPECT_EQ(all.RWDT_acc, weighted.RWDT_acc);
        core::rng::RandomState after = core::rng::global();
        for (int i = 0; i < 5; ++i) EXPECT_EQ(left.next_uint32(), after.next_uint32());
    }
}

// A network that fails, here on an infinite attribute that no rescaling mends, fails the
// measurement as it would alone: its error and records, nothing of the forests', and the
// generator where the network left it.
TEST(CapacityEngine, AFailingNetworkLeavesNoRecordOfTheForests) {
    Table t = learnable_table(200, 2);
    // Data is stored row by row, so this is attribute 1 of row 5: index 5 * 4 + 1 = 21.
    t.data[5 * t.cols + 1] = std::numeric_limits<double>::infinity();
    const auto failure = [&](const CapacityOptions& options) {
        Table copy = t;
        testing::LogCapture log;
        std::string error;
        try {
            multiclasscapreq_np_fast(copy, 2, options);
            ADD_FAILURE() << "no failure";
        } catch (const core::Error& e) {
            error = e.kind() + ": " + e.what();
        }
        // The next draw stands for the generator's state after the failure.
        const std::uint32_t next = core::rng::global().next_uint32();
        return std::make_tuple(error, log.lines(), next);
    };
    const auto [error, lines, next] = failure({.RWDT = true, .post_training_NN = true, .measure_RF = true});
    const auto [alone_error, alone_lines, alone_next] = failure({.post_training_NN = true});
    EXPECT_EQ(error, alone_error);

    EXPECT_EQ(lines, alone_lines);
    EXPECT_EQ(next, alone_next);
    // Equal errors alone could come from a failure before training; this record shows that
    // training was reached and rescaling was tried exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Rescaling data (SKLearn error encountered in training NN)."), 1);
}

// Each column alone, several at a time, over buffers that are reused and start at another size.
TEST(CapacityEngine, ProjectEachGivesEveryColumnsOwnProjection) {
    Table t = table({{1, -0.0, 5, 0}, {-2.5, 3, 1e300, 1}, {0.5, 7, -4, 1}});
    // The table has 3 rows, so buffers of 7 must shrink, and a 9.0 left in place would show up as
    // a wrong value.
    std::vector<core::LargeVector<double>> out(2, core::LargeVector<double>(7, 9.0));
    for (std::size_t first = 0; first < 2; ++first) {
        // With two buffers, first = 0 fills columns 0 and 1, then first = 1 fills columns 1 and 2
        // over the same memory.
        project_each(t, first, out);
        for (std::size_t j = 0; j < out.size(); ++j) {
            const auto expected = project(t, std::vector{static_cast<std::int64_t>(first + j)});
            ASSERT_EQ(out[j].size(), expected.size());
            for (std::size_t r = 0; r < expected.size(); ++r) {
                // Bits are compared so that the -0.0 in column 1 cannot pass as 0.0.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(out[j][r]), std::bit_cast<std::uint64_t>(expected[r]))
                    << "column " << first + j << ", row " << r;
            }
        }
    }
    // Two buffers from column 2 would need column 3, which is the label and not an attribute.
    EXPECT_THROW(project_each(t, 2, out), core::IndexError);
}

}  // namespace
}  // namespace quvenor::capacity
