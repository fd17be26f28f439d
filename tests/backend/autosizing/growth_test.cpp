#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/autosizing/network.hpp"
#include "backend/autosizing/tensor_engine.hpp"
#include "backend/autosizing/unit_fixtures.hpp"
#include "backend/model/root_log.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::autosizing {
namespace {

using namespace fixtures;

void seed_both() {
    seed_tensor_generator(0);
    core::rng::seed(0);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// XOR with ten slightly moved copies of each corner: no single unit learns it.
Table xor_table() {
    Table t{0, 3, {}};
    for (int i = 0; i < 10; ++i) {
        const double e = 0.01 * i;
        for (double v : {e, e, 0.0, 1 + e, 1 + e, 0.0, e, 1 + e, 1.0, 1 + e, e, 1.0}) t.data.push_back(v);
        t.rows += 4;
    }
    return t;
}

TEST(AutosizingGrowth, BinaryUnitThatLearnsEverythingEndsTheGrowthAlone) {
    Table train{0, 2, {}};
    for (int i = 1; i <= 20; ++i) train.data.insert(train.data.end(), {static_cast<double>(i), 1.0, -i * 1.0, 0.0});
    train.rows = 40;
    const Table val = train;
    seed_both();
    testing::RootLog log;
    AutoSizingNN net(1);
    const GrowthResult r = net.progessive_train(train, val);
    EXPECT_EQ(r.num_unlearned, 0);
    EXPECT_EQ(net.input_layer_perceptrons.size(), 1u);
    EXPECT_FALSE(net.output_perceptron);
    EXPECT_FALSE(net.trained);
    // The header and one row: shown and full training accuracy agree for the first unit.
    EXPECT_EQ(log.text(),
              "INFO:root:# of Neurons     Trained Thus Far  |  Accuracy on Shown TrainSet  |  Accuracy on Full TrainSet  "
              "|  Val Accuracy |  # of unlearned examples\n"
              "INFO:root:                                1  |                    100.00%   |                    100.00%  |"
              "      100.00%  |                        0\n");
}

TEST(AutosizingGrowth, ACapacityEqualToTheBoundLetsTheGrowthGoOn) {
    // After one unit of d = 2 the next would cost (2)(3) + 3 = 9 bits.
    for (const auto& [bound, units] : {std::pair<Bits, std::size_t>{8, 1}, {9, 2}}) {
        Table train = xor_table();
        const Table val = train;
        seed_both();
        AutoSizingNN net(2);
        net.Upper_Bound_MEC = bound;
        net.progessive_train(train, val);
        EXPECT_EQ(net.input_layer_perceptrons.size(), units) << static_cast<unsigned long long>(bound);
        EXPECT_EQ(net.trained, units > 1);
    }
}

TEST(AutosizingGrowth, FirstIterationShufflesTheCallersTable) {
    Table train = xor_table();
    const Table original = train;
    const Table val = train;
    seed_both();
    AutoSizingNN net(2);
    net.Upper_Bound_MEC = 0;
    net.progessive_train(train, val);
    EXPECT_NE(train.data, original.data);
    std::vector<double> sorted(train.data.begin(), train.data.end()), expected(original.data.begin(), original.data.end());
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

// 20 rows of classes 0 and 1 that a unit can learn, and 300 rows labelled 5, which no unit of
// three classes ever gets right: the worst-guess measurement renumbers the caller's 5 to 2, but
// the leftover rows keep their 5, so every later attempt is rejected, from the third on from the
// same zero start, reseeded generator and rows.
Table repeating_rejections() {
    Table t{0, 3, {}};
    for (int i = 0; i < 10; ++i) t.data.insert(t.data.end(), {-1.0 - i, 0.5, 0.0, 1.0 + i, 0.5, 1.0});
    for (int i = 0; i < 300; ++i) t.data.insert(t.data.end(), {0.01 * i, 3.0 + 0.02 * i, 5.0});
    t.rows = t.data.size() / 3;
    return t;
}

TEST(AutosizingGrowth, MulticlassGivesUpAfterFiftyRejectionsInARow) {
    Table train = repeating_rejections();
    const Table val = table(3, {-2, 0.5, 0, 2, 0.5, 1, 0, 3, 2});
    seed_both();
    testing::RootLog log;
    AutoSizingNNMulti net(3, 2);
    net.progessive_train(train, val);
    const std::string& text = log.text();
    EXPECT_EQ(count(text, "INFO:root:Neuron Creation Failed!\n"), 50u);
    EXPECT_EQ(count(text, "INFO:root:Tried too many times... switching from xavier init to zero init.\n"), 48u);
    EXPECT_EQ(count(text, "INFO:root:Giving up after 50 rejected attempts in a row.\n"), 1u);
    EXPECT_EQ(count(text, "INFO:root:Accuracy on Data Shown to Perceptron:0.0%\n"), 50u);
    EXPECT_EQ(count(text, "INFO:root:Remapping labels inside multiclasscapreq_np_fast.\n"), 1u);
    EXPECT_NE(text.find("INFO:root:Worst Guess Accuracy3.125%\n"), std::string::npos);
    // The units accepted before the rejections stay; the growth ends as after a unit that
    // learned every row, with the output unit.
    EXPECT_EQ(net.input_layer_perceptrons.size(), 2u);
    EXPECT_TRUE(net.trained);
    EXPECT_NE(text.find("INFO:root:Number of Unsolved Examples Passed to the ONueron: "), std::string::npos);
}

TEST(AutosizingGrowth, NoAcceptedUnitIsAFailure) {
    // Every label is no class: nothing is ever right.
    Table train{0, 2, {}};
    for (int i = 0; i < 120; ++i) train.data.insert(train.data.end(), {0.1 * i, 7.0});
    train.rows = 120;
    seed_both();
    AutoSizingNNMulti net(3, 1);
    try {
        net.progessive_train(train, train, false, false, -1, true);
        ADD_FAILURE() << "no error";
    } catch (const core::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "no hidden unit could be trained");
    }
    EXPECT_TRUE(net.input_layer_perceptrons.empty());
}

// A table of `rows` training and 4 validation rows of two attributes in [-20, 20) and random
// classes, numpy's draws from `seed`, as the reference reads it.
std::string random_tables(int seed, int rows, int classes) {
    return testing::python("import numpy as np\nrs = np.random.RandomState(" + std::to_string(seed) + ")\n" +
                           "for n in (" + std::to_string(rows) + ", 4):\n"
                           "    x = np.round(rs.uniform(-20, 20, size=(n, 2)), 2)\n"
                           "    t = np.c_[x, rs.randint(0, " + std::to_string(classes) + ", size=n)]\n"
                           "    print('\\n'.join(' '.join(repr(float(v)) for v in row) for row in t))\n"
                           "    print('--') if n != 4 else None\n");
}

Table parse_rows(const std::string& text) {
    Table t{0, 3, {}};
    std::istringstream in(text);
    for (double v; in >> v;) t.data.push_back(v);
    t.rows = t.data.size() / 3;
    return t;
}

template <typename Net>
std::string grown_text(const Net& net, std::int64_t unlearned, const Table& train) {
    std::string text;
    for (const auto& unit : net.input_layer_perceptrons) {
        text += "unit " + reprs(unit.weights.data(), static_cast<std::size_t>(unit.weights.size())) + "\n";
    }
    const auto& out = net.output_perceptron;
    text += "output " + (out ? reprs(out->weights.data(), static_cast<std::size_t>(out->weights.size())) : "none") + "\n";
    return text + "unlearned " + std::to_string(unlearned) + "\ntable " + table_text(train) + "\n";
}

TEST(AutosizingGrowth, GrownNetworksEqualAnIndependentReference) {
    // Several hidden units each; the binary growth rejects a unit on the way, the multiclass one
    // two. The reference draws from numpy's and torch's own generators.
    struct Case {
        int classes, seed, rows;
        std::size_t units;
        std::string rejected;
    } cases[] = {{2, 88, 12, 5, "rejected 1\n"}, {3, 11, 15, 4, "rejected 2\n"}};
    for (const Case& c : cases) {
        const std::string tables = random_tables(c.seed, c.rows, c.classes);
        const std::size_t cut = tables.find("--\n");
        Table train = parse_rows(tables.substr(0, cut));
        const Table val = parse_rows(tables.substr(cut + 3));
        seed_both();
        testing::RootLog log;
        std::string ours;
        if (c.classes == 2) {
            AutoSizingNN net(2);
            net.Upper_Bound_MEC = 1000;
            ours = grown_text(net, net.progessive_train(train, val).num_unlearned, train);
            EXPECT_EQ(net.input_layer_perceptrons.size(), c.units);
        } else {
            AutoSizingNNMulti net(c.classes, 2);
            net.Upper_Bound_MEC = 1000;
            ours = grown_text(net, net.progessive_train(train, val).num_unlearned, train);
            EXPECT_EQ(net.input_layer_perceptrons.size(), c.units);
            EXPECT_EQ("rejected " + std::to_string(count(log.text(), "Neuron Creation Failed!")) + "\n", c.rejected);
        }
        const std::string reference = testing::python(
            "import sys\nsys.argv = ['growth_reference.py', '" +
                std::string(c.classes == 2 ? "binary" : "multi") + "', '" +
                std::to_string(c.classes) + "', '1000']\nexec(open(" +
                core::py::repr_str(quvenor::testing::source_dir() +
                                   "/tests/backend/autosizing/growth_reference.py") +
                ").read())\n",
            tables);
        EXPECT_EQ(ours + c.rejected, reference) << c.seed;
    }
}

TEST(AutosizingGrowth, EmptyTablesFailAsPythonDoes) {
    Table empty{0, 3, {}};
    const Table val = xor_table();
    AutoSizingNN binary(2);
    EXPECT_THROW(binary.progessive_train(empty, val), core::ValueError);
    Table train = xor_table();
    seed_both();
    AutoSizingNN second(2);
    EXPECT_THROW(second.progessive_train(train, Table{0, 3, {}}), core::ZeroDivisionError);
    EXPECT_EQ(second.input_layer_perceptrons.size(), 1u);  // appended before its measurement
}

}  // namespace
}  // namespace quvenor::autosizing
