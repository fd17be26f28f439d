/*
 * Checks the networks that the growth builds: their capacity count, training budgets, predictions,
 * and the layer form they are exported and saved in. Most networks here are put together by hand
 * from units with chosen weights, so the expected answers can be worked out on paper. A unit's
 * weights start with the bias, followed by one weight per input; a multiclass unit has one such
 * row per class. Export is compared as JSON text, built by linear() and array(), and the last test
 * grows, saves and reloads a network to compare its sums.
 */
#include <gtest/gtest.h>

#include <torch/torch.h>

#include <string>
#include <vector>

#include "backend/autosizing/network.hpp"
#include "backend/autosizing/tensor_engine.hpp"
#include "backend/autosizing/unit_fixtures.hpp"
#include "backend/model/root_log.hpp"
#include "backend/network/sequential.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::autosizing {
namespace {

using model::DType;
using namespace fixtures;

// Prints the wide integer digit by digit, since the bounds here reach 2^100. The do-while makes
// zero come out as "0" instead of an empty string.
std::string digits(Bits b) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(b % 10)));
        b /= 10;
    } while (b != 0);
    return text;
}

// The layers of a network form, as JSON text.
std::string layers(const core::Value& form) { return core::json::dumps(form["__network__"]["layers"]); }

// Weight and bias must already be JSON, normally from array(). Key order and spacing matter,
// because the result is compared as text.
std::string linear(int in, int out, const std::string& weight, const std::string& bias) {
    return "{\"kind\": \"Linear\", \"in_features\": " + std::to_string(in) + ", \"out_features\": " + std::to_string(out) +
           ", \"weight\": " + weight + ", \"bias\": " + bias + "}";
}
std::string array(const std::string& dtype, const std::string& shape, const std::string& data) {
    return "{\"__ndarray__\": {\"dtype\": \"" + dtype + "\", \"shape\": " + shape + ", \"data\": " + data + "}}";
}
const std::string RELU = "{\"kind\": \"ReLU\"}";

// With n units of d attributes the expected values follow (n + 1)(d + 1) + (n + 2): for d = 4, no
// units give 5 + 2 = 7 and two give 15 + 4 = 19. With three classes the output part counts three
// times: 101 + 3 * 2 = 107, and after five units 606 + 3 * 7 = 627.
TEST(AutosizingNetwork, CapacityWithOneMoreUnit) {
    AutoSizingNN binary(4);
    EXPECT_EQ(digits(binary.MEC_if_add_neuron()), "7");
    binary.input_layer_perceptrons = {binary_unit({0, 0, 0, 0, 0}), binary_unit({0, 0, 0, 0, 0})};
    EXPECT_EQ(digits(binary.MEC_if_add_neuron()), "19");
    EXPECT_EQ(digits(binary.Upper_Bound_MEC), "1267650600228229401496703205376");
    seed_tensor_generator(0);
    AutoSizingNNMulti multi(3, 100);
    EXPECT_EQ(digits(multi.MEC_if_add_neuron()), "107");
    for (int i = 0; i < 5; ++i) multi.input_layer_perceptrons.emplace_back(3, 100);
    EXPECT_EQ(digits(multi.MEC_if_add_neuron()), "627");
    EXPECT_EQ(multi.Upper_Bound_MEC, Bits(1) << 100);
}

// The hidden budget is n ln n, except that n = 1 gives 1 instead of 0. The output budget is the
// same product cut to a whole number, so 460.517 becomes 460 and n = 1 gives 0.
TEST(AutosizingNetwork, BudgetsAndRejectionFloors) {
    EXPECT_EQ(hidden_budget(1), 1.0);
    EXPECT_DOUBLE_EQ(hidden_budget(2), 2 * std::log(2.0));
    EXPECT_NEAR(hidden_budget(40), 147.555, 1e-3);
    EXPECT_NEAR(hidden_budget(100), 460.517, 1e-3);
    EXPECT_NEAR(hidden_budget(1000), 6907.755, 1e-3);
    EXPECT_EQ(output_budget(1), 0.0);
    EXPECT_EQ(output_budget(100), 460.0);
    EXPECT_EQ(output_budget(1000), 6907.0);
    for (auto budget : {hidden_budget, output_budget}) {
        try {
            budget(0);
            ADD_FAILURE() << "no error";
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "math domain error");
        }
    }
    // A unit right on 1 of 100 shown rows is rejected with 3 classes, on 2 of 100 accepted; with
    // 200 classes the floor is 1/200, and 1 of 100 is accepted.
    EXPECT_LE(1.0 / 100, rejection_floor(3));
    EXPECT_GT(2.0 / 100, rejection_floor(3));
    EXPECT_GT(1.0 / 100, rejection_floor(200));
    // The floor is capped at 0.01; with two classes 1/2 would otherwise apply.
    EXPECT_EQ(rejection_floor(2), 0.01);
}

TEST(AutosizingNetwork, TransformCases) {
    const std::vector<Perceptron> binary = {binary_unit({0, 1, 0}), binary_unit({-1, 0, 1})};
    // Each row becomes the units' answers followed by its label. The first unit scores x0 and the
    // second x1 - 1, so (2, 0.5) gives 1 and 0. The row (0, 0) gives 1 and 0 as well, because a
    // score of exactly 0 answers 1.
    EXPECT_EQ(table_text(transform_arr(binary, table(3, {2, 0.5, 1, 0, 0, 0}))), "1.0 0.0 1.0 1.0 0.0 0.0");
    EXPECT_EQ(table_text(transform_arr(std::vector<Perceptron>{}, table(3, {2, 0.5, 1, 4, 4, 0}))), "1.0 0.0");
    // Without rows the width must still be right: two units plus the label make three columns.
    const Table empty = transform_arr(binary, Table{0, 3, {}});
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.cols, 3u);
    // A multiclass unit passes on the index of its best class. At x = 3 the first unit scores 0, 0
    // and 4 and answers 2; the second has only a bias for class 0 and answers 0.
    const std::vector<MultiPerceptron> multi = {multi_unit(3, {0, 0, 0, 0, 1, 1}), multi_unit(3, {1, 0, 0, 0, 0, 0})};
    EXPECT_EQ(table_text(transform_arr(multi, table(2, {3, 1}))), "2.0 0.0 1.0");
}

TEST(AutosizingNetwork, PredictionAndAccuracy) {
    AutoSizingNN one(1);
    EXPECT_THROW(one.forward(std::vector<double>{1}), core::IndexError);
    one.input_layer_perceptrons.push_back(binary_unit({0, 1}));
    // The unit scores x, so it answers 1 for all three rows; the labels 1, 0, 1 make the middle
    // row wrong and the accuracy 2/3.
    const auto [accuracy, per_row] = one.validate(table(2, {1, 1, 1, 0, 2, 1}));
    EXPECT_DOUBLE_EQ(accuracy, 2.0 / 3.0);
    EXPECT_EQ(per_row, (std::vector<double>{1.0, 0.0, 1.0}));
    EXPECT_THROW(one.validate(Table{0, 2, {}}), core::ZeroDivisionError);
    // With an output unit the network answers what the output unit makes of the hidden outputs.
    one.input_layer_perceptrons.push_back(binary_unit({1, 0}));
    // The second hidden unit answers 1 for any input. At x = 1 the output score is -1.5 + 1 + 1 =
    // 0.5, hence 1; at x = -1 the first unit answers 0, the score is -0.5 and the network answers
    // 0.
    one.output_perceptron = binary_unit({-1.5, 1, 1});
    EXPECT_EQ(one.forward(std::vector<double>{1}), 1);
    EXPECT_EQ(one.forward(std::vector<double>{-1}), 0);

    AutoSizingNNMulti multi(3, 1);
    multi.input_layer_perceptrons = {multi_unit(3, {0, 0, 0, 0, 1, 1}), multi_unit(3, {1, 0, 0, 0, 0, 0}),
                                     multi_unit(3, {0, 0, 1, 0, 0, 0})};
    multi.output_perceptron = multi_unit(3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Column 0 holds the biases, so column 1 belongs to the first hidden unit.
    multi.output_perceptron->weights(2, 1) = 1;  // class 2 when the first hidden unit answers 2
    EXPECT_EQ(multi.forward(std::vector<double>{3}), 2);
    EXPECT_DOUBLE_EQ(multi.validate(table(2, {3, 2, 3, 0, 3, 2})), 2.0 / 3.0);
}

TEST(AutosizingNetwork, BinaryExportForms) {
    testing::RootLog log;
    AutoSizingNN single(2);
    single.input_layer_perceptrons.push_back(binary_unit({0.5, -1.0, 2.0}));
    EXPECT_EQ(layers(single.network_form()),
              "[" + linear(2, 1, array("float32", "[1, 2]", "[-1.0, 2.0]"), array("float32", "[1]", "[0.5]")) + "]");
    EXPECT_EQ(log.text(), "");

    AutoSizingNN zero(2);
    // A sole unit is exported even when all its weights are zero; pruning applies only to networks
    // of several units.
    zero.input_layer_perceptrons.push_back(binary_unit({0, 0, 0}, DType::Float64));
    EXPECT_EQ(layers(zero.network_form()),
              "[" + linear(2, 1, array("float64", "[1, 2]", "[0.0, 0.0]"), array("float64", "[1]", "[0.0]")) + "]");

    // The second of three units is dead: pruned, and the output weights of units 1 and 3 kept.
    AutoSizingNN three(2);
    three.input_layer_perceptrons = {binary_unit({0.5, 1, 2}), binary_unit({0, 0, 0}, DType::Float64),
                                     binary_unit({-1, 3, 4}, DType::Float64)};
    // The 2.5 belongs to the pruned unit and vanishes with it. One float64 unit among those kept
    // makes the whole hidden layer float64, while the output layer keeps its own float32.
    three.output_perceptron = binary_unit({0.25, 1.5, 2.5, 3.5});
    EXPECT_EQ(layers(three.network_form()),
              "[" + linear(2, 2, array("float64", "[2, 2]", "[1.0, 2.0, 3.0, 4.0]"), array("float64", "[2]", "[0.5, -1.0]")) +
                  ", " + RELU + ", " +
                  linear(2, 1, array("float32", "[1, 2]", "[1.5, 3.5]"), array("float32", "[]", "[0.25]")) + "]");
    EXPECT_EQ(log.text(), "INFO:root:Pruning neuron 2 which is \"Dead\"\n"
                          "INFO:root:List of \"living\" neurons: [1, 3]\n");

    // Two or more units of which one lives: still three layers, one hidden unit wide.
    AutoSizingNN lonely(2);
    lonely.input_layer_perceptrons = {binary_unit({0, 0, 0}), binary_unit({1, 1, 1})};
    lonely.output_perceptron = binary_unit({0, 7, 8});
    EXPECT_EQ(layers(lonely.network_form()),
              "[" + linear(2, 1, array("float32", "[1, 2]", "[1.0, 1.0]"), array("float32", "[1]", "[1.0]")) + ", " +
                  RELU + ", " + linear(1, 1, array("float32", "[1, 1]", "[8.0]"), array("float32", "[]", "[0.0]")) + "]");

    AutoSizingNN dead(2);
    // With no unit left alive there is no hidden layer to write, so the export fails, but only
    // after logging the empty list.
    dead.input_layer_perceptrons = {binary_unit({0, 0, 0}), binary_unit({0, 0, 0})};
    dead.output_perceptron = binary_unit({0, 1, 1});
    EXPECT_THROW(dead.network_form(), core::ValueError);
    EXPECT_NE(log.text().find("INFO:root:List of \"living\" neurons: []\n"), std::string::npos);
    EXPECT_THROW(AutoSizingNN(2).network_form(), core::IndexError);
}

TEST(AutosizingNetwork, MulticlassExportForms) {
    testing::RootLog log;
    AutoSizingNNMulti single(3, 2);
    single.input_layer_perceptrons.push_back(multi_unit(3, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(layers(single.network_form()),
              "[" + linear(2, 3, array("float32", "[3, 2]", "[1.0, 2.0, 4.0, 5.0, 7.0, 8.0]"),
                           array("float32", "[3]", "[0.0, 3.0, 6.0]")) +
                  "]");
    EXPECT_EQ(log.text(), "");

    AutoSizingNNMulti two(3, 2);
    // Each three-class unit shrinks to one hidden row by averaging over its classes: the first has
    // biases 0, 3, 6 and weights (1, 2), (4, 5), (7, 8), giving 3 and (4, 5). The second unit's
    // attribute weights cancel to 0, yet it still counts as living.
    two.input_layer_perceptrons = {multi_unit(3, {0, 1, 2, 3, 4, 5, 6, 7, 8}),
                                   multi_unit(3, {1, -1, 1, 1, 1, -1, 1, 0, 0}, DType::Float64)};
    two.output_perceptron = multi_unit(3, {0.5, 1, 2, 1.5, 3, 4, 2.5, 5, 6});
    EXPECT_EQ(layers(two.network_form()),
              "[" + linear(2, 2, array("float64", "[2, 2]", "[4.0, 5.0, 0.0, 0.0]"), array("float64", "[2]", "[3.0, 1.0]")) +
                  ", " + RELU + ", " +
                  linear(2, 3, array("float32", "[3, 2]", "[1.0, 2.0, 3.0, 4.0, 5.0, 6.0]"),
                         array("float32", "[3]", "[0.5, 1.5, 2.5]")) +
                  "]");
    EXPECT_EQ(log.text(), "INFO:root:List of \"living\" neurons: [1, 2]\n");
    EXPECT_THROW(AutoSizingNNMulti(3, 2).network_form(), core::IndexError);
}

TEST(AutosizingNetwork, MulticlassHiddenRowsAreMeansInTheUnitsElementType) {
    // Twelve classes: the bias mean is a pairwise float32 sum, the attribute means add row by row.
    seed_tensor_generator(3);
    for (std::size_t d : {1u, 3u}) {
        AutoSizingNNMulti net(12, d);
        net.input_layer_perceptrons.emplace_back(12, d);
        net.input_layer_perceptrons.emplace_back(12, d);
        net.output_perceptron.emplace(12, 2);
        const core::Value form = net.network_form();
        const core::Value& hidden = form["__network__"]["layers"][0];
        std::string weights;
        for (const MultiPerceptron& unit : net.input_layer_perceptrons) {
            weights += testing::python(R"(
import numpy as np, sys
w = np.array([float(v) for v in sys.stdin.read().split()], dtype=np.float32).reshape(12, -1)
print(" ".join(repr(float(v)) for v in np.mean(w[:, 1:], axis=0)), repr(float(np.mean(w[:, 0]))))
)", reprs(unit.weights.data(), static_cast<std::size_t>(unit.weights.size())));
        }
        std::string ours;
        for (std::size_t j = 0; j < 2; ++j) {
            // The weight data is flat, unit by unit: with d = 3, attribute 2 of the second unit
            // sits at 1 * 3 + 2 = 5.
            for (std::size_t k = 0; k < d; ++k) ours += core::py::float_repr(hidden["weight"]["__ndarray__"]["data"][j * d + k].as_float()) + " ";
            ours += core::py::float_repr(hidden["bias"]["__ndarray__"]["data"][j].as_float()) + "\n";
        }
        EXPECT_EQ(ours, weights) << d;
    }
}

// The grown network's weighted sums, as the written file computes them.
double file_output(const AutoSizingNN& net, const double* x) {
    if (!net.output_perceptron) return net.input_layer_perceptrons.front().score(x);
    const Perceptron& out = *net.output_perceptron;
    double sum = 0;
    std::size_t j = 1;
    for (const Perceptron& unit : net.input_layer_perceptrons) {
        // The exported layers pass on max(0, score), not the 0 or 1 that forward() hands to the
        // output unit. Dead units are skipped but j still advances, so every output weight stays
        // with its own unit.
        if (!unit.is_Dead()) sum += out.weights[static_cast<Eigen::Index>(j)] * std::max(0.0, unit.score(x));
        ++j;
    }
    return sum + out.weights[0];
}

TEST(AutosizingNetwork, SavedNetworkLoadsAndComputesTheGrownWeightedSums) {
    // XOR with repeats: no single unit learns it, so the network gets an output unit.
    Table train{0, 3, {}};
    for (int i = 0; i < 10; ++i) {
        const double e = 0.01 * i;
        for (double v : {e, e, 0.0, 1 + e, 1 + e, 0.0, e, 1 + e, 1.0, 1 + e, e, 1.0}) train.data.push_back(v);
        train.rows += 4;
    }
    const Table val = train;
    seed_tensor_generator(0);
    core::rng::seed(0);
    AutoSizingNN net(2);
    net.progessive_train(train, val);
    // The comparison below needs the three-layer form, and loaded[2] exists only when an output
    // unit was grown.
    ASSERT_GE(net.input_layer_perceptrons.size(), 2u);
    ASSERT_TRUE(net.trained);
    testing::TempDir dir;
    net.save(dir.file("model.pt"));
    torch::nn::Sequential loaded = network::load(dir.file("model.pt"));
    // Computes in double precision, since float32 arithmetic could not meet the 1e-12 tolerance.
    loaded->to(torch::kFloat64);
    EXPECT_EQ(loaded[2]->as<torch::nn::Linear>()->bias.dim(), 0);
    for (std::size_t r = 0; r < train.rows; ++r) {
        const double* x = train.data.data() + r * 3;
        const torch::Tensor in = torch::tensor({x[0], x[1]}, torch::kFloat64).reshape({1, 2});
        EXPECT_NEAR(loaded->forward(in).item<double>(), file_output(net, x), 1e-12);
    }
}

}  // namespace
}  // namespace quvenor::autosizing
