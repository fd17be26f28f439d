/*
 * Checks the trainable units of the network builder: how they start, predict, change on a missed
 * row, end training, score a table and count as dead. Tables hold the label in their last column
 * and weights hold the bias first, so a unit of two inputs has three weights per class row.
 * Several tests load weights chosen by hand and trace one update or one pass. Where random draws
 * matter, the shared generator is seeded first and the result compared with PyTorch or NumPy run
 * through Python, as float reprs, which makes the match exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "backend/autosizing/perceptron.hpp"
#include "backend/autosizing/tensor_engine.hpp"
#include "backend/autosizing/unit_fixtures.hpp"
#include "backend/model/root_log.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::autosizing {
namespace {

using model::DType;
using namespace fixtures;

TEST(AutosizingUnits, StartingWeightsAreTheTensorLibrarysXavierDraws) {
    seed_tensor_generator(0);
    // Both constructors draw from the generator seeded above, so they must run in the order of the
    // Python shapes: 1 x 5, then 3 x 5. The five columns are four inputs and the bias. Swapping
    // the two lines would hand each unit other draws.
    const Perceptron binary(4);
    const MultiPerceptron multi(3, 4);
    EXPECT_EQ(binary.dtype, DType::Float32);
    EXPECT_EQ(multi.dtype, DType::Float32);
    const std::string ours = reprs(binary.weights.data(), 5) + "\n" + reprs(multi.weights.data(), 15) + "\n";
    EXPECT_EQ(ours, testing::python(R"(
import torch
torch.manual_seed(0)
for shape in [(1, 5), (3, 5)]:
    t = torch.empty(*shape)
    torch.nn.init.xavier_uniform_(t, gain=1.0)
    print(" ".join(repr(float(v)) for v in t.flatten().tolist()))
)"));
}

TEST(AutosizingUnits, RowShufflesAreNumpys) {
    std::string ours;
    // With zero rows or one row nothing can move. The empty table still adds a blank line, as
    // Python's print does.
    for (const auto& [rows, seed] : {std::pair{0, 1}, {1, 2}, {2, 3}, {7, 0}, {40, 5}}) {
        Table t{static_cast<std::size_t>(rows), 3, {}};
        for (int i = 0; i < rows * 3; ++i) t.data.push_back(i);
        core::rng::seed(static_cast<std::uint32_t>(seed));
        shuffle_rows(t);
        // The second shuffle gets no new seed, so it also fails if the first one used more or
        // fewer draws than NumPy's.
        shuffle_rows(t);
        ours += table_text(t) + "\n";
    }
    EXPECT_EQ(ours, testing::python(R"(
import numpy as np
for rows, seed in [(0, 1), (1, 2), (2, 3), (7, 0), (40, 5)]:
    t = np.arange(rows * 3, dtype=float).reshape(rows, 3)
    rs = np.random.RandomState(seed)
    rs.shuffle(t)
    rs.shuffle(t)
    print(" ".join(repr(float(v)) for v in t.flatten()))
)"));
}

TEST(AutosizingUnits, BinaryUpdateCases) {
    // A step is scaled by exp(-|score| / 1.5). In the third case the score is 0.5 + 1 * 1 = 1.5,
    // so exp(-1) times (1, 1, 0) is taken off for label 0. In the fourth it is -1, so exp(-1 /
    // 1.5) times (1, 2, 3) is added for label 1.
    const double e1 = std::exp(-1.0);
    const double e2 = std::exp(-1.0 / 1.5);
    struct Case {
        std::vector<double> weights, row, expected;
        bool missed;
    } cases[] = {
        {{0, 0, 0}, {2, -1, 0}, {-1, -2, 1}, true},     // score 0 predicts 1: a missed class-0 row, factor 1
        {{-1, -2, 1}, {2, -1, 0}, {-1, -2, 1}, false},  // score -6 predicts 0
        {{0.5, 1, 0}, {1, 0, 0}, {0.5 - e1, 1 - e1, 0}, true},
        {{-1, 0, 0}, {2, 3, 1}, {-1 + e2, 2 * e2, 3 * e2}, true},
        {{0, 0, 0}, {2, -1, 2}, {0, 0, 0}, false},  // a label other than 0 and 1 is never missed
    };
    for (const Case& c : cases) {
        Perceptron unit = binary_unit(c.weights);
        Table t = table(3, c.row);
        // A limit of 0 still allows one pass, and with a single row the shuffle cannot affect the
        // outcome.
        const TrainResult r = unit.train(t, 0);
        EXPECT_EQ(r.stop, !c.missed);
        EXPECT_EQ(r.unlearned.rows, c.missed ? 1u : 0u);
        // The units start as float32 and become float64 only through a change of weights.
        EXPECT_EQ(unit.dtype, c.missed ? DType::Float64 : DType::Float32);
        for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(unit.weights[j], c.expected[static_cast<std::size_t>(j)]);
    }
}

TEST(AutosizingUnits, BinaryTrainingVerboseRecordAndMissedRowsWithRepeats) {
    testing::RootLog log;
    Perceptron unit = binary_unit({0, 0, 0});
    Table t = table(3, {2, -1, 0});
    unit.train(t, 0, {.verbose = true});
    EXPECT_EQ(log.text(), "INFO:root:Amount w changed[-1.0 -2.0 1.0]\n");

    // Equal rows that are both missed come back twice; rows of another class than bias_class are
    // neither changed on nor returned.
    Perceptron frozen = binary_unit({-5, 0});
    // At score -5 the first step is exp(-5 / 1.5), about 0.036, on bias and weight, which lifts
    // the score only to about -4.93. The second equal row is therefore still missed and returned
    // too.
    Table same = table(2, {1, 1, 1, 1, 3, 0});
    const TrainResult twice = frozen.train(same, 0, {.bias_class = 1});
    EXPECT_EQ(table_text(twice.unlearned), "1.0 1.0 1.0 1.0");
    // Only the rows (1, 1) moved the weights: bias and weight grew by the same steps.
    EXPECT_NEAR(frozen.weights[0] + 5, frozen.weights[1], 1e-12);
}

TEST(AutosizingUnits, BinaryTrainingEndsAfterAPassWithoutMissOrPastTheLimit) {
    // Correct on every row: one pass, the table shuffled once, nothing changed.
    Perceptron right = binary_unit({0, 1});
    // The score equals the input here, so every row is predicted as labelled. The limit of 100
    // leaves room for more passes, so finding the table shuffled just once shows that the pass
    // without a miss ended training.
    Table t = table(2, {1, 1, 2, 1, 3, 1, -1, 0, -2, 0});
    core::rng::seed(0);
    const TrainResult r = right.train(t, 100);
    EXPECT_TRUE(r.stop);
    EXPECT_EQ(r.unlearned.rows, 0u);
    EXPECT_EQ(right.dtype, DType::Float32);
    EXPECT_EQ(table_text(t) + "\n", testing::python(R"(
import numpy as np
t = np.array([[1, 1], [2, 1], [3, 1], [-1, 0], [-2, 0]], dtype=float)
np.random.RandomState(0).shuffle(t)
print(" ".join(repr(float(v)) for v in t.flatten()))
)"));
    // A limit below the rows of one pass ends training after the first pass.
    Perceptron wrong = binary_unit({0, -1});
    // The starting scores are -1, -2 and -3, so whichever row comes first is missed, and three
    // rows already exceed the limit of 2.
    Table u = table(2, {1, 1, 2, 1, 3, 1});
    const TrainResult stopped = wrong.train(u, 2);
    EXPECT_FALSE(stopped.stop);
    EXPECT_GE(stopped.unlearned.rows, 1u);
}

TEST(AutosizingUnits, ValidateIsTheShareOfCorrectRows) {
    const Perceptron binary = binary_unit({0, 1});
    EXPECT_DOUBLE_EQ(binary.validate(table(2, {1, 1, -1, 1, 0, 1})), 2.0 / 3.0);  // a score of 0 gives 1
    // The class scores are 0, 1 and 1 for any input, so class 1 is always chosen and only the
    // first of the labels 1, 2 and 0 is right.
    const MultiPerceptron multi = multi_unit(3, {0, 0, 1, 0, 1, 0});
    EXPECT_DOUBLE_EQ(multi.validate(table(2, {5, 1, 5, 2, 5, 0})), 1.0 / 3.0);  // ties: the smaller class
    EXPECT_EQ(multi.forward(std::vector<double>{5}), 1);
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type.
    for (auto call : {+[] { (void)binary_unit({0, 1}).validate(Table{0, 2, {}}); },
                      +[] { (void)multi_unit(3, {0, 0, 1, 0, 1, 0}).validate(Table{0, 2, {}}); },
                      +[] {
                          MultiPerceptron u = multi_unit(3, {0, 0, 1, 0, 1, 0});
                          Table empty{0, 2, {}};
                          u.train(empty, 5);
                      }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const core::ZeroDivisionError& e) {
            EXPECT_STREQ(e.what(), "float division by zero");
        }
    }
    // The unit has one input besides its bias, so two values are refused.
    EXPECT_THROW(binary.forward(std::vector<double>{1, 2}), core::ValueError);
}

TEST(AutosizingUnits, MulticlassUpdateCases) {
    const float e1 = static_cast<float>(std::exp(-1.0));
    // An update lowers the row of the predicted class and raises the row of the label, each by the
    // factor of its own score. In the second case row 0 scores 1.5 and moves by exp(-1), while row
    // 1 scores 0 and moves by 1. A bias_class of -1 admits all labels; otherwise only that label
    // changes anything.
    struct Case {
        std::size_t classes;
        std::vector<double> weights;
        std::vector<double> input;
        std::int64_t prediction;
        double label;
        std::int64_t bias_class;
        std::vector<double> expected;
    } cases[] = {
        {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, -1}, 0, 1, -1, {-1, -2, 1, 1, 2, -1, 0, 0, 0}},
        {2, {0, 1, 0, 0, 0, 0}, {1.5, 0}, 0, 1, -1,
         {-e1, static_cast<float>(1 - 1.5 * std::exp(-1.0)), 0, 1, 1.5, 0}},
        {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, -1}, 0, 1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // another class
        {3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, -1}, 0, 2.0, 2, {-1, -2, 1, 0, 0, 0, 1, 2, -1}},
        {2, {0, 0, 0, 0, 0, 0}, {2, -1}, 0, 7, -1, {-1, -2, 1, 0, 0, 0}},  // no row of a label that is no class
    };
    for (const Case& c : cases) {
        MultiPerceptron unit = multi_unit(c.classes, c.weights);
        unit.update(c.input, c.prediction, c.label, c.bias_class);
        EXPECT_EQ(reprs(unit.weights.data(), c.expected.size()), reprs(c.expected.data(), c.expected.size()));
    }
    // The same row lowered and raised: back where it was only up to the element type's rounding.
    const double w0 = 0.1;
    // Prediction and label are both 0, so one row takes both steps. They share the factor of the
    // score before either step: 0.1 + 0.3 * 0.7 = 0.31 gives about 0.813.
    MultiPerceptron f32 = multi_unit(2, {w0, 0.3, 0, 0});
    f32.update(std::vector<double>{0.7}, 0, 0);
    const double s = static_cast<float>(w0) + static_cast<float>(0.3) * 0.7;
    const double e = std::exp(-std::abs(s) / 1.5);
    // A float32 unit computes each step in double and rounds after it. Rounding only once, after
    // both steps, could end in a different last bit.
    const float low0 = static_cast<float>(static_cast<float>(w0) - e);
    EXPECT_EQ(f32.weights(0, 0), static_cast<float>(low0 + e));
    MultiPerceptron f64 = multi_unit(2, {w0, 0.3, 0, 0}, DType::Float64);
    f64.update(std::vector<double>{0.7}, 0, 0);
    EXPECT_EQ(f64.weights(0, 0), (w0 - std::exp(-std::abs(w0 + 0.3 * 0.7) / 1.5)) + std::exp(-std::abs(w0 + 0.3 * 0.7) / 1.5));
}

TEST(AutosizingUnits, MulticlassTrainingReturnsDistinctMissedRows) {
    // A label that is no class is never right: the first pass's accuracy 0 ends training at once,
    // and the two equal rows come back once.
    MultiPerceptron unit = multi_unit(3, {0, 0, 0, 0, 0, 0});
    Table t = table(2, {1, 7, 1, 7, 2, 7});
    // Binary training keeps such repeats, while multiclass training merges them.
    const TrainResult r = unit.train(t, 100);
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(table_text(r.unlearned), "1.0 7.0 2.0 7.0");

    // Right on every row: one pass, nothing changed, nothing returned.
    MultiPerceptron right = multi_unit(3, {0, 0, 1, 0, 1, 0});
    Table u = table(2, {5, 1, 4, 1});
    const TrainResult done = right.train(u, 100);
    EXPECT_TRUE(done.stop);
    EXPECT_EQ(done.unlearned.rows, 0u);
    EXPECT_EQ(reprs(right.weights.data(), 6), "0.0 0.0 1.0 0.0 1.0 0.0");
}

TEST(AutosizingUnits, DeadUnits) {
    EXPECT_TRUE(binary_unit({0, 0, 0}).is_Dead());
    // For a binary unit the bias counts as well, and without tolerance: 1e-300 is enough to keep
    // it alive.
    EXPECT_FALSE(binary_unit({1e-300, 0, 0}).is_Dead());
    // With all weights 0 the score is 0 whatever the input, and that predicts class 1.
    EXPECT_TRUE(binary_unit({0, 0, 0}).forward(std::vector<double>{3, -4}));
    EXPECT_TRUE(multi_unit(2, {5, 1, -3, -1}).is_Dead());  // the bias column does not count
    EXPECT_FALSE(multi_unit(2, {0, 1, 0, 0}).is_Dead());
}

}  // namespace
}  // namespace quvenor::autosizing
