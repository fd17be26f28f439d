#include "backend/capacity/learners/extra_trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>

#include "backend/capacity/empirical.hpp"
#include "backend/capacity/empirical_forest.hpp"
#include "backend/capacity/empirical_network.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/learners/mlp.hpp"
#include "backend/capacity/learners/tree_builder.hpp"
#include "backend/model/ndarray.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/rng.hpp"
#include "log_capture.hpp"
#include "support/python_oracle.hpp"
#include "table_helpers.hpp"

namespace quvenor::capacity {
namespace {

using core::Value;

// n rows of `attributes` uniform attributes; the label is random over k classes, or, with
// `label_column` >= 0, also written into that attribute.
Table random_table(std::size_t n, std::size_t attributes, int k, int label_column, std::uint32_t seed) {
    core::rng::RandomState rng(seed);
    Table t;
    t.rows = n;
    t.cols = attributes + 1;
    for (std::size_t r = 0; r < n; ++r) {
        const auto label = static_cast<double>(rng.randint(0, k));
        for (std::size_t c = 0; c < attributes; ++c) {
            t.data.push_back(static_cast<int>(c) == label_column ? label : rng.random_sample());
        }
        t.data.push_back(label);
    }
    return t;
}

std::vector<double> importances(const Value& run) {
    std::vector<double> out;
    for (const Value& x : model::NdArray::from_value(run["features_importance"]).data()) out.push_back(x.as_float());
    return out;
}

TEST(CapacityForest, FeatureEqualToTheLabelIsLearnedExactly) {
    core::rng::seed(0);
    const auto m = measure_for_RF(random_table(300, 4, 3, 2, 11));
    EXPECT_EQ(m.true_MEC, 1);
    EXPECT_EQ(m.run_dict["train_accuracy"].as_float(), 1.0);
    EXPECT_EQ(m.run_dict["val_accuracy"].as_float(), 1.0);
    const auto imp = importances(m.run_dict);
    ASSERT_EQ(imp.size(), 4u);
    EXPECT_EQ(std::max_element(imp.begin(), imp.end()) - imp.begin(), 2);
    EXPECT_NEAR(std::accumulate(imp.begin(), imp.end(), 0.0), 1.0, 1e-12);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m.run_dict.as_dict()) keys.push_back(key.as_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"true_generalization", "train_n_correct", "val_n_correct",
                                              "train_accuracy", "val_accuracy", "features_importance"}));
    EXPECT_TRUE(m.run_dict["train_n_correct"].is_int());
    EXPECT_EQ(m.run_dict["true_generalization"].as_float(), m.run_dict["train_n_correct"].as_float());
}

TEST(CapacityForest, RandomLabelsAreMemorisedButNotGeneralised) {
    core::rng::seed(0);
    const auto m = measure_for_RF(random_table(600, 3, 2, -1, 12));
    EXPECT_EQ(m.run_dict["train_accuracy"].as_float(), 1.0);
    EXPECT_NEAR(m.run_dict["val_accuracy"].as_float(), 0.5, 0.1);
    EXPECT_GT(m.true_MEC, 100);
}

TEST(CapacityForest, RepeatableForAnyThreadCount) {
    const Table t = random_table(400, 5, 3, -1, 13);
    const auto X = attributes(t);
    const auto y = testing::column(t, 5);
    learners::ExtraTreesClassifier one(100, 1), many(100, 8);
    one.fit(X, y);
    many.fit(X, y);
    EXPECT_EQ(one.predict(X), many.predict(X));
    EXPECT_EQ(one.feature_importances(), many.feature_importances());
    core::rng::seed(0);
    const auto first = measure_for_RF(t);
    core::rng::seed(0);
    const auto second = measure_for_RF(t);
    EXPECT_EQ(first.run_dict, second.run_dict);
}

// Growing and predicting trees as they come gives what fit and predict give: with few classes
// (class sums streamed tree by tree), with many (the forest kept), and with rows in several
// blocks that take the trees apart (60 classes: blocks of 1092 rows), for thread counts that
// do and do not divide the number of trees. Coarse values make impure leaves, so the mean
// shares are sums of fractions whose order shows.
TEST(CapacityForest, FitPredictEqualsFitThenPredict) {
    struct Case {
        int classes;
        std::size_t rows, other_rows;
    };
    // The large case holds copies attribute by attribute, which its large nodes read.
    for (const Case shape : {Case{3, 900, 101}, Case{60, 5000, 2500}, Case{70, 900, 101}, Case{2, 20000, 17000}}) {
        const int k = shape.classes;
        Table t = random_table(shape.rows, 4, k, -1, 15);
        for (std::size_t r = 0; r < t.rows; ++r) {
            for (std::size_t c = 0; c < 4; ++c) t.data[r * t.cols + c] = std::floor(t.data[r * t.cols + c] * 4);
        }
        const auto X = attributes(t);
        const auto y = testing::column(t, 4);
        const learners::Features other = X.topRows(static_cast<Eigen::Index>(shape.other_rows)) * 0.5;
        const learners::Features third = X.bottomRows(77) * 0.25;
        learners::ExtraTreesClassifier reference(37, 1);
        reference.fit(X, y);
        for (const unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE("classes " + std::to_string(k) + ", threads " + std::to_string(threads));
            learners::ExtraTreesClassifier grouped(37, threads);
            grouped.set_column_copies(true);
            const learners::FeaturesView sets[] = {other, X};
            const auto preds = grouped.fit_predict(X, y, sets);
            ASSERT_EQ(preds.size(), 2u);
            EXPECT_EQ(preds[0], reference.predict(other));
            EXPECT_EQ(preds[1], reference.predict(X));
            // Two sets besides the training rows are routed down the trees together.
            const learners::FeaturesView three[] = {other, X, third};
            const auto all = grouped.fit_predict(X, y, three);
            ASSERT_EQ(all.size(), 3u);
            EXPECT_EQ(all[0], preds[0]);
            EXPECT_EQ(all[1], preds[1]);
            EXPECT_EQ(all[2], reference.predict(third));
            EXPECT_EQ(grouped.feature_importances(), reference.feature_importances());
            EXPECT_THROW(grouped.predict(X), core::ValueError);
        }
    }
    learners::ExtraTreesClassifier forest(5, 2);
    const Table t = random_table(50, 3, 2, -1, 16);
    const learners::Features empty(0, 3), narrow(4, 2);
    for (const learners::Features* bad : {&empty, &narrow}) {
        const learners::FeaturesView sets[] = {*bad};
        EXPECT_THROW(forest.fit_predict(attributes(t), testing::column(t, 3), sets), core::ValueError);
    }
}

// Once fit_predict says its inputs are read, their rows may go: the predictions come from the
// forest's own copies, and equal those of the intact rows.
// The leaf a row reaches walking the nodes of a kept tree.
std::int32_t walk(const learners::ExtraTreesClassifier::Tree& tree, const double* row) {
    std::size_t at = 0;
    while (tree.nodes[at].feature >= 0) {
        const auto& node = tree.nodes[at];
        at = static_cast<float>(row[node.feature]) <= node.threshold ? at + 1 : static_cast<std::size_t>(node.other);
    }
    return tree.nodes[at].other;
}

// Rows routed down a tree while it grows and the training rows end in the leaves that walking
// the grown tree reaches; one builder grows tree after tree as fresh builders do. Coarse values make constant attributes in large
// nodes (their candidates are then taken one at a time) and impure leaves.
TEST(CapacityTreeBuilder, RoutedRowsEndWhereAWalkEnds) {
    Table t = random_table(3000, 6, 3, -1, 31);
    for (std::size_t r = 0; r < t.rows; ++r) {
        for (std::size_t c = 0; c < 6; ++c) t.data[r * t.cols + c] = std::floor(t.data[r * t.cols + c] * (c < 3 ? 3 : 50));
    }
    const Table other = random_table(500, 6, 3, -1, 32);
    std::vector<float> xf;
    for (std::size_t r = 0; r < t.rows; ++r) {
        for (std::size_t c = 0; c < 6; ++c) xf.push_back(static_cast<float>(t.data[r * t.cols + c]));
    }
    const auto classes = learners::index_classes(testing::column(t, 6));
    learners::RoutedRows routed_rows{{}, other.rows, {}};
    for (std::size_t r = 0; r < other.rows; ++r) {
        for (std::size_t c = 0; c < 6; ++c) routed_rows.values.push_back(static_cast<float>(other.data[r * other.cols + c]));
    }
    learners::TreeBuilder reused(xf, classes.index, 6, 3, &routed_rows);
    for (const std::uint32_t seed : {7u, 8u, 9u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        learners::GrownTree plain, routed, listed_tree;
        learners::TreeBuilder(xf, classes.index, 6, 3).build(seed, true, true, plain);
        learners::TreeBuilder(xf, classes.index, 6, 3, &routed_rows).build(seed, true, false, routed);
        reused.build(seed, false, true, listed_tree);
        ASSERT_GT(plain.tree.leaf_end.size(), 100u);
        EXPECT_EQ(routed.tree.leaf_share, plain.tree.leaf_share);
        EXPECT_EQ(routed.tree.importances, plain.tree.importances);
        EXPECT_EQ(listed_tree.tree.leaf_class, plain.tree.leaf_class);
        EXPECT_TRUE(listed_tree.tree.nodes.empty());
        EXPECT_EQ(listed_tree.leaf_of_routed, routed.leaf_of_routed);
        EXPECT_EQ(listed_tree.leaf_of_row, plain.leaf_of_row);
        ASSERT_EQ(routed.leaf_of_routed.size(), other.rows);
        for (std::size_t r = 0; r < other.rows; ++r) {
            ASSERT_EQ(routed.leaf_of_routed[r], walk(plain.tree, other.data.data() + r * other.cols)) << "row " << r;
        }
        for (std::size_t r = 0; r < t.rows; ++r) {
            ASSERT_EQ(plain.leaf_of_row[r], walk(plain.tree, t.data.data() + r * t.cols)) << "training row " << r;
        }
    }
}

// The copies attribute by attribute hold the same floats: nodes that read them, from every node
// down to none, grow the same tree, route the same rows and end them in the same leaves. Coarse
// columns make constant candidates (taken one at a time) and impure leaves; signed zeros and
// repeated values test which of equal minima a gather keeps.
TEST(CapacityTreeBuilder, NodesReadingColumnCopiesGrowTheSameTree) {
    Table t = random_table(4000, 9, 4, -1, 41);
    for (std::size_t r = 0; r < t.rows; ++r) {
        double* row = t.data.data() + r * t.cols;
        for (std::size_t c = 0; c < 4; ++c) row[c] = std::floor(row[c] * (c < 2 ? 2 : 40));
        if (r % 3 == 0) row[4] = r % 2 == 0 ? -0.0 : 0.0;
    }
    const Table other = random_table(1500, 9, 4, -1, 42);
    const auto float_rows = [](const Table& table) {
        learners::FloatRows xf;
        for (std::size_t r = 0; r < table.rows; ++r) {
            for (std::size_t c = 0; c + 1 < table.cols; ++c) xf.push_back(static_cast<float>(table.data[r * table.cols + c]));
        }
        return xf;
    };
    const learners::FloatRows xf = float_rows(t);
    const learners::FloatRows xcols = learners::float_columns(xf, 9);
    ASSERT_EQ(xcols[2 * t.rows + 7], xf[7 * 9 + 2]);
    const auto classes = learners::index_classes(testing::column(t, 9));
    const learners::RoutedRows by_rows{float_rows(other), other.rows, {}};
    learners::RoutedRows by_columns{float_rows(other), other.rows, {}};
    by_columns.columns = learners::float_columns(by_columns.values, 9);
    for (const std::uint32_t seed : {3u, 4u}) {
        learners::GrownTree plain;
        learners::TreeBuilder(xf, classes.index, 9, 4, &by_rows).build(seed, true, true, plain);
        ASSERT_GT(plain.tree.leaf_end.size(), 100u);
        for (const std::size_t column_rows : {std::size_t{0}, std::size_t{70}, std::size_t{1000}, std::size_t{4000}}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", column copies from nodes of " +
                         std::to_string(column_rows) + " rows");
            learners::GrownTree grown;
            learners::TreeBuilder(xf, classes.index, 9, 4, &by_columns, xcols, column_rows).build(seed, true, true, grown);
            EXPECT_EQ(grown.tree.leaf_class, plain.tree.leaf_class);
            EXPECT_EQ(grown.tree.leaf_share, plain.tree.leaf_share);
            EXPECT_EQ(grown.tree.importances, plain.tree.importances);
            ASSERT_EQ(grown.tree.nodes.size(), plain.tree.nodes.size());
            for (std::size_t i = 0; i < plain.tree.nodes.size(); ++i) {
                ASSERT_EQ(grown.tree.nodes[i].feature, plain.tree.nodes[i].feature) << "node " << i;
                ASSERT_EQ(grown.tree.nodes[i].other, plain.tree.nodes[i].other) << "node " << i;
                ASSERT_EQ(std::memcmp(&grown.tree.nodes[i].threshold, &plain.tree.nodes[i].threshold, sizeof(float)), 0)
                    << "node " << i;
            }
            EXPECT_EQ(grown.leaf_of_row, plain.leaf_of_row);
            EXPECT_EQ(grown.leaf_of_routed, plain.leaf_of_routed);
        }
    }
}

TEST(CapacityForest, InputRowsMayGoOnceRead) {
    for (const int k : {3, 70}) {
        SCOPED_TRACE("classes " + std::to_string(k));
        const auto coarse = [k] {
            Table t = random_table(700, 4, k, -1, 23);
            for (std::size_t r = 0; r < t.rows; ++r) t.data[r * t.cols] = std::floor(t.data[r * t.cols] * 3);
            return t;
        };
        Table t = coarse();
        const Table intact = coarse();
        const auto y = testing::column(t, 4);
        learners::Features other = attributes(t).bottomRows(90) * 0.7;
        const learners::Features intact_other = other;
        learners::ExtraTreesClassifier reference(29, 3);
        reference.fit(attributes(t), y);
        learners::ExtraTreesClassifier forest(29, 3);
        const learners::FeaturesView sets[] = {other, attributes(t)};
        int calls = 0;
        const auto preds = forest.fit_predict(sets[1], y, sets, [&] {
            ++calls;
            std::fill(t.data.begin(), t.data.end(), std::nan(""));
            other.setConstant(std::nan(""));
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(preds[0], reference.predict(intact_other));
        EXPECT_EQ(preds[1], reference.predict(attributes(intact)));
    }
}

TEST(CapacityForest, ValuesBeyondFloatRangeTakeTheRescalingRetry) {
    Table t = random_table(200, 2, 2, 0, 14);
    for (std::size_t r = 0; r < t.rows; ++r) t.data[r * t.cols] *= 1e308;
    const Table before = t;
    core::rng::seed(0);
    learners::ExtraTreesClassifier direct;
    EXPECT_THROW(direct.fit(attributes(t), testing::column(t, 2)), core::ValueError);
    const auto m = measure_for_RF(t);
    EXPECT_EQ(m.run_dict["val_accuracy"].as_float(), 1.0);
    EXPECT_EQ(t.data, before.data);
}

// A table the measurement may take is released once split and measures as the same table
// kept: plain, beyond float range (the rescaling retry, its scaler then fitted on the halves),
// and with NaN labels (rows in neither half, so the table is kept for the scaler).
TEST(CapacityForest, TakenTableIsReleasedAndMeasuresAsAKeptOne) {
    Table beyond = random_table(200, 3, 2, 0, 14);
    for (std::size_t r = 0; r < beyond.rows; ++r) beyond.data[r * beyond.cols] *= 1e308;
    beyond.data[5 * beyond.cols + 1] = -0.0;
    beyond.data[9 * beyond.cols + 2] = 1e-3;
    Table nan_labels = beyond;
    // The rows left out hold the extremes of two columns.
    nan_labels.data[3 * nan_labels.cols] = 1.7e308;
    nan_labels.data[77 * nan_labels.cols + 2] = -5.0;
    for (const std::size_t r : {3u, 77u}) nan_labels.data[r * nan_labels.cols + 3] = std::nan("");
    const struct {
        const char* name;
        Table table;
        bool released;
    } cases[] = {{"plain", random_table(300, 4, 3, -1, 21), true},
                 {"beyond float range", beyond, true},
                 {"NaN labels", nan_labels, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::rng::seed(0);
        const auto kept = measure_for_RF(c.table);
        const auto state_after_kept = core::rng::global().random_sample();
        Table taken = c.table;
        core::rng::seed(0);
        const auto measured = measure_for_RF(std::move(taken));
        EXPECT_EQ(measured.run_dict, kept.run_dict);
        EXPECT_EQ(measured.true_MEC, kept.true_MEC);
        EXPECT_EQ(core::rng::global().random_sample(), state_after_kept);
        EXPECT_EQ(taken.data.empty(), c.released);
    }
}

TEST(CapacityForest, SmallTrainingPartsAreLogged) {
    for (const auto& [sizes, logged] : {std::pair{std::vector<int>{10, 8}, true}, {std::vector<int>{10, 10}, false}}) {
        Table t;
        t.cols = 2;
        for (std::size_t c = 0; c < sizes.size(); ++c) {
            for (int i = 0; i < sizes[c]; ++i) {
                t.data.insert(t.data.end(), {static_cast<double>(t.rows), static_cast<double>(c)});
                ++t.rows;
            }
        }
        testing::LogCapture log;
        core::rng::seed(0);
        measure_for_RF(t);
        EXPECT_EQ(log.count("Size of trainset used to measure RF:"), logged ? 1u : 0u);
        EXPECT_EQ(log.count("Size of valset used to measure RF:"), logged ? 1u : 0u);
        if (logged) {
            EXPECT_EQ(log.lines()[0], "Size of trainset used to measure RF:(9, 2)");
        }
    }
}

TEST(CapacityForest, RandomTableIsNumpysUniformBlockThenChoice) {
    const std::vector<double> shares = {0.25, 0.0, 0.5, 0.25};
    Table shape;
    shape.rows = 40;
    shape.cols = 3;
    shape.data.assign(120, 0.0);
    core::rng::seed(5);
    const Table t = generate_random_data_of_same_classbalance(shape, shares);
    ASSERT_EQ(t.rows, 40u);
    ASSERT_EQ(t.cols, 4u);
    const Value expected = core::json::parse(quvenor::testing::python(R"(
import json
import numpy as np
np.random.seed(5)
block = np.random.random_sample((40, 3))
labels = np.random.choice(4, 40, p=[0.25, 0.0, 0.5, 0.25])
print(json.dumps(np.column_stack([block, labels]).tolist()))
)"));
    EXPECT_EQ(t.data, testing::table(expected).data);
    EXPECT_EQ(std::count(t.data.begin(), t.data.end(), 1.0), 0);
}

// Drawn straight into its halves, the random table measures as the whole table does, with the
// same draws; shares that do not sum to 1 fail as the whole table's draw fails.
TEST(CapacityForest, RandomDataDrawnIntoItsHalvesMeasuresAsTheWholeTable) {
    const struct {
        const char* name;
        Table shape;
        std::vector<double> shares;
    } cases[] = {{"three classes, one empty", random_table(500, 3, 3, -1, 24), {0.5, 0.0, 0.5}},
                 {"two classes, a small one", random_table(301, 2, 2, -1, 25), {0.97, 0.03}},
                 {"shares that do not sum to 1", random_table(50, 2, 2, -1, 26), {0.5, 0.6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result or failure, the records and the generator's next draw.
        const auto measure = [&](const auto& how) {
            testing::LogCapture log;
            core::rng::seed(3);
            std::string outcome;
            try {
                const auto m = how();
                outcome = core::json::dumps(m.run_dict) + " " + std::to_string(m.true_MEC);
            } catch (const core::Error& e) {
                outcome = e.kind() + ": " + e.what();
            }
            return std::make_tuple(outcome, log.lines(), core::rng::global().random_sample());
        };
        const auto whole = measure([&] { return measure_for_RF(generate_random_data_of_same_classbalance(c.shape, c.shares)); });
        const auto halves = measure([&] { return measure_for_RF_of_random_data(c.shape, c.shares); });
        EXPECT_EQ(halves, whole);
    }
}

TEST(CapacityForest, ForestCapacityFromTreeCapacity) {
    const std::vector<std::pair<double, double>> cases = {
        {0, 0}, {0.5, 0.5}, {1, 1.5}, {2, 2 * (1 + 1 / 2.0 + 1 / 3.0)}, {3, 6.25}, {-1, 0}, {-7.5, 0}};
    for (const auto& [d, expected] : cases) EXPECT_DOUBLE_EQ(RF_MEC_given_sk_DT_MEC(d), expected) << d;
}

// A learner that never predicts a label of the table.
class Hopeless : public learners::Classifier {
public:
    void fit(const learners::FeaturesView&, std::span<const double>) override {}
    std::vector<double> predict(const learners::FeaturesView& X) const override {
        return std::vector<double>(static_cast<std::size_t>(X.rows()), -1.0);
    }
};

TEST(CapacityNetwork, OneAttemptWhenTheNetworkLearns) {
    testing::LogCapture log;
    core::rng::seed(0);
    const auto m = measure_SK_MLP(random_table(300, 3, 2, 1, 15), 2);
    EXPECT_EQ(log.count("Fitting SKLearn MLP (Attempt "), 1u);
    EXPECT_EQ(log.count("Fitting SKLearn MLP (Attempt 1)"), 1u);
    EXPECT_GT(m.run_dict["train_accuracy"].as_float(), 0.9);
    EXPECT_EQ(m.true_generalization, m.run_dict["true_generalization"].as_float());
    EXPECT_EQ(m.run_dict.size(), 5u);
}

TEST(CapacityNetwork, FiveAttemptsWithoutLearningFail) {
    testing::LogCapture log;
    EXPECT_THROW(measure_network(random_table(50, 2, 2, -1, 16), [] { return std::make_unique<Hopeless>(); }),
                 core::ZeroDivisionError);
    EXPECT_EQ(log.count("Fitting SKLearn MLP (Attempt "), 5u);
    EXPECT_EQ(log.count("Fitting SKLearn MLP (Attempt 5)"), 1u);
}

// A learner that refuses values outside [-1, 1] and reads the label off the first attribute.
class Fussy : public learners::Classifier {
public:
    void fit(const learners::FeaturesView& X, std::span<const double>) override {
        if (X.cwiseAbs().maxCoeff() > 1.0) throw core::ValueError("values too large");
    }
    std::vector<double> predict(const learners::FeaturesView& X) const override {
        std::vector<double> out;
        for (Eigen::Index r = 0; r < X.rows(); ++r) out.push_back(std::round(X(r, 0)));
        return out;
    }
};

TEST(CapacityNetwork, FailingFitTakesTheRescalingPath) {
    Table t = random_table(200, 2, 2, 0, 17);
    for (std::size_t r = 0; r < t.rows; ++r) t.data[r * t.cols] *= 1000.0;
    const Table before = t;
    testing::LogCapture log;
    core::rng::seed(0);
    const auto m = measure_network(t, [] { return std::make_unique<Fussy>(); });
    EXPECT_EQ(log.count("Rescaling data (SKLearn error encountered in training NN)."), 1u);
    EXPECT_EQ(m.run_dict["val_accuracy"].as_float(), 1.0);
    EXPECT_EQ(m.true_MEC, 1);
    EXPECT_EQ(t.data, before.data);
}

// A learner that reads the label off the first attribute.
class Echo : public learners::Classifier {
public:
    void fit(const learners::FeaturesView&, std::span<const double>) override {}
    std::vector<double> predict(const learners::FeaturesView& X) const override {
        std::vector<double> out;
        for (Eigen::Index r = 0; r < X.rows(); ++r) out.push_back(X(r, 0));
        return out;
    }
};

// The validation rows are read from the table a block at a time: every row, across block ends,
// is predicted and scored against its own label.
TEST(CapacityNetwork, ValidationRowsAreScoredAgainstTheirOwnLabels) {
    Table t = random_table(20001, 2, 5, 0, 23);
    core::rng::seed(0);
    const auto m = measure_network(t, [] { return std::make_unique<Echo>(); });
    core::rng::seed(0);
    const auto [train, val] = shuffled_split(t);
    EXPECT_GT(val.rows, 8192u);
    EXPECT_EQ(m.run_dict["val_accuracy"].as_float(), 1.0);
    EXPECT_EQ(m.run_dict["val_n_correct"].as_int(), static_cast<std::int64_t>(val.rows));
    EXPECT_EQ(m.run_dict["train_n_correct"].as_int(), static_cast<std::int64_t>(train.rows));
}

TEST(CapacityNetwork, NoHiddenUnitFails) {
    core::rng::seed(0);
    EXPECT_THROW(measure_SK_MLP(random_table(40, 2, 2, -1, 18), 0), core::ValueError);
}

// predict() runs a large table through the network a block of rows at a time; every row gets
// the class it gets when predicted on its own or among a few rows, across block ends too.
TEST(CapacityNetwork, PredictionsOfALargeTableAreThoseOfItsRows) {
    for (const int k : {2, 4}) {
        SCOPED_TRACE("classes " + std::to_string(k));
        Table t = random_table(10000, 6, k, -1, 22);
        for (std::size_t r = 0; r < t.rows; ++r) t.data[r * t.cols] += t.data[r * t.cols + 6];
        learners::MLPClassifier network(7);
        const auto y = testing::column(t, 6);
        network.fit(attributes(t).topRows(500), std::span<const double>(y).first(500));
        const auto all = network.predict(attributes(t));
        ASSERT_EQ(all.size(), t.rows);
        const auto X = attributes(t);
        for (const Eigen::Index first : {Eigen::Index{0}, Eigen::Index{4093}, Eigen::Index{8190}, Eigen::Index{9995}}) {
            const auto few = network.predict(X.middleRows(first, 5));
            for (Eigen::Index i = 0; i < 5; ++i) {
                EXPECT_EQ(few[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(first + i)]);
            }
        }
        for (Eigen::Index r = 0; r < X.rows(); r += 97) {
            EXPECT_EQ(network.predict(X.middleRows(r, 1))[0], all[static_cast<std::size_t>(r)]) << "row " << r;
        }
    }
}

// rows x 20 attributes over six orders of magnitude; labels of `k` classes by a rule on the first
// three, a tenth of them random.
void scaled_table(std::uint64_t seed, Eigen::Index rows, int k, learners::Features& X, std::vector<double>& y) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    constexpr double SCALES[] = {0.001, 0.01, 0.1, 1.0, 10.0, 100.0, 1000.0};
    const Eigen::Index cols = 20;
    X.resize(rows, cols);
    y.resize(static_cast<std::size_t>(rows));
    for (Eigen::Index r = 0; r < rows; ++r) {
        double rule = 0.0;
        for (Eigen::Index c = 0; c < cols; ++c) {
            const double v = u(g);
            if (c < 3) rule += c == 1 ? -v : v;
            X(r, c) = v * SCALES[c % 7];
        }
        long label = k == 2 ? (rule < 0.5 ? 0 : 1) : static_cast<long>(std::clamp((rule + 1.0) / 3.0 * k, 0.0, k - 1.0));
        if (u(g) < 0.1) label = static_cast<long>(u(g) * k) % k;
        y[static_cast<std::size_t>(r)] = static_cast<double>(label);
    }
}

// On these tables hidden units die, some with a positive bias, and the penalty shrinks their
// weights into the subnormal range, where training takes its shortcuts: skipped products, zero
// squares, the slow elements of Adam's steps apart. Trained with and without them, every
// parameter is the same double.
TEST(CapacityNetwork, SubnormalShortcutsLeaveTheWeightsAsTheyAre) {
    const struct {
        std::uint64_t seed;
        Eigen::Index rows;
        int classes;
    } cases[] = {{3, 20000, 3}, {1, 20007, 2}};  // the second with a short last batch
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << ", " << c.classes << " classes");
        learners::Features X;
        std::vector<double> y;
        scaled_table(c.seed, c.rows, c.classes, X, y);
        learners::MLPClassifier quick(20), slow(20);
        quick.set_subnormal_shortcuts(true);
        slow.set_subnormal_shortcuts(false);
        quick.fit(X, y);
        slow.fit(X, y);
        EXPECT_EQ(quick.n_iter(), slow.n_iter());
        const auto a = quick.parameters(), b = slow.parameters();
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
        EXPECT_GT(std::count_if(b.begin(), b.end(), [](double w) { return std::fpclassify(w) == FP_SUBNORMAL; }), 0);
    }
}

// Trained on rows read in place from a table that also holds the labels, in a scattered order,
// the network is the one trained on a copy of those rows: same epochs, same parameters.
TEST(CapacityNetwork, RowsReadInPlaceTrainAsTheirCopy) {
    for (const int k : {2, 3}) {
        SCOPED_TRACE("classes " + std::to_string(k));
        Table t = random_table(3000, 4, k, -1, 31);
        for (std::size_t r = 0; r < t.rows; ++r) t.data[r * t.cols] += t.data[r * t.cols + 4];
        std::vector<std::size_t> rows(t.rows);
        std::iota(rows.begin(), rows.end(), std::size_t{0});
        std::shuffle(rows.begin(), rows.end(), std::mt19937(k));
        rows.resize(1501);  // a short last batch
        const Table part = take_rows(t, rows);
        const auto y = testing::column(part, 4);
        learners::MLPClassifier in_place(5), copied(5);
        in_place.fit_rows(attributes(t), rows, y);
        copied.fit(attributes(part), y);
        EXPECT_EQ(in_place.n_iter(), copied.n_iter());
        const auto a = in_place.parameters(), b = copied.parameters();
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
        EXPECT_EQ(in_place.predict(attributes(t)), copied.predict(attributes(t)));
    }
}

// Only the rows asked for are checked, with the errors a copy of them gets.
TEST(CapacityNetwork, RowsReadInPlaceAreCheckedAsTheirCopy) {
    Table t = random_table(40, 3, 2, -1, 32);
    t.data[5 * t.cols + 1] = std::numeric_limits<double>::quiet_NaN();
    t.data[7 * t.cols + 2] = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<std::size_t> rows;
        std::size_t labels;
        const char* error;  // none: trains
    } cases[] = {
        {{0, 1, 2, 3, 4, 6, 8, 9}, 8, nullptr},
        {{0, 7, 5}, 3, "Input X contains infinity or a value too large for dtype('float64')."},
        {{0, 5, 7}, 3, "Input X contains NaN."},
        {{}, 0, "Found array with 0 sample(s) (shape=(0, 3)) while a minimum of 1 is required."},
        {{0, 1, 2}, 2, "Found input variables with inconsistent numbers of samples: [3, 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows.size() << " rows");
        std::vector<double> y(c.labels);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(i % 2);
        const auto error_of = [&](auto&& fit) -> std::string {
            try {
                fit();
            } catch (const core::ValueError& e) {
                return e.what();
            }
            return "";
        };
        learners::MLPClassifier in_place(2), copied(2);
        const Table part = take_rows(t, c.rows);
        const auto in_place_error = error_of([&] { in_place.fit_rows(attributes(t), c.rows, y); });
        EXPECT_EQ(in_place_error, error_of([&] { copied.fit(attributes(part), y); }));
        EXPECT_EQ(in_place_error, c.error ? c.error : "");
    }
}

TEST(CapacityNetwork, RefittingRepeatsTheNetwork) {
    learners::MLPClassifier network(3);
    const Table t = random_table(40, 2, 2, -1, 18);
    network.fit(attributes(t), testing::column(t, 2));
    const auto first = network.predict(attributes(t));
    network.fit(attributes(t), testing::column(t, 2));
    EXPECT_EQ(network.predict(attributes(t)), first);
}

}  // namespace
}  // namespace quvenor::capacity
