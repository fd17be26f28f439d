/*
 * Checks the figures that add_measurements derives from a meter report and the lines in which
 * percentage_matrix_lines prints a confusion matrix. Each measurement test builds a small report
 * by hand, passes it with a model state and then reads both the returned ratio and the members
 * written into the report. The state is filled in memory and only matters where a class is
 * favoured or a ranking is copied. Failures are compared by kind and message, and the matrix text
 * is compared with what NumPy prints.
 */
#include "backend/meters/measurements.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "backend/capacity/capacity_result.hpp"
#include "backend/meters/console_report.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::meters {
namespace {

using core::Value;

// The smallest report the measurements can work on. The two accuracies are equal, which pins the
// border case of below_best_guess: a model that only matches the best guess is not below it. The
// numbers go through dumps so that 1.0 stays a float in the JSON, and the order of the members
// matters to a test that looks one up by position.
Value report(const std::string& kind, const std::string& classbalance, double H, double ratio, int N = 1000) {
    return core::json::parse(R"({"instance_count": )" + std::to_string(N) + R"(, "classifier_type": ")" + kind +
                             R"(", "classes": 2, "accuracy": {"best_guess": 80.0, "model_accuracy": 80.0},)"
                             R"( "model_capacity": 10, "generalization_ratio": )" +
                             core::json::dumps(Value(ratio)) + R"(, "shannon_entropy_of_labels": )" +
                             core::json::dumps(Value(H)) + R"(, "classbalance": )" + classbalance + "}");
}

// A stored training capacity result whose per-class correct counts and parameter counts are given.
Value capacity_result(double c, double d) {
    capacity::CapacityResult r;
    // Class 0 gets zeros, so a lookup of the wrong class shows up as a wrong figure in tests that
    // favour class 1.
    r.num_corrects_per_class = {0.0, c};
    r.param_count_per_class = {0.0, d};
    return r.to_value();
}

// For this balanced two-class report the index is half the ratio and the memorized share its
// inverse: a ratio of 1.5 gives 1.5 / 2 = 0.75 and 1 / 0.75 = 1.333. The share may therefore
// exceed 1. An index up to and including 1 counts as overfitting.
TEST(MetersMeasurements, AllClassesMemorization) {
    const struct {
        double G;
        bool overfitting;
        double index;
        double memorized;
    } cases[] = {
        {1.5, true, 0.75, 1.3333333333333333},
        {3.0, false, 1.5, 0.6666666666666666},
        {2.0, true, 1.0, 1.0},  // equality counts as overfitting
    };
    model::OKTModel state("unused.okt");
    for (const auto& c : cases) {
        Value r = report("NN", "[0.5, 0.5]", 1.0, c.G);
        EXPECT_EQ(add_measurements(r, {.state = state}), c.G);
        EXPECT_EQ(r["overfitting"], Value(c.overfitting)) << c.G;
        EXPECT_EQ(r["generalization_index"].as_float(), c.index) << c.G;
        EXPECT_EQ(r["percent_data_memorized"].as_float(), c.memorized) << c.G;
        // The noise resilience is a base-10 logarithm and turns negative once the ratio is above
        // 1: a ratio of 2 gives about -0.301.
        EXPECT_EQ(r["resilience_to_noise"].as_float(), std::log(1.0 / c.G) / std::log(10.0));
        EXPECT_EQ(r["below_best_guess"], Value(false));
        EXPECT_FALSE(r.as_dict().contains("RF_attribute_ranking"));
    }
}

TEST(MetersMeasurements, RatioFloorAndSplitReplacement) {
    model::OKTModel state("unused.okt");
    Value r = report("DT", "[0.5, 0.5]", 1.0, 0.0);
    // The floor applies to the returned ratio and to the figures worked out from it, while the
    // report keeps its 0.0. Without it the logarithm would divide by zero; with it the resilience
    // is log10(1 / 0.0001) = 4.
    EXPECT_EQ(add_measurements(r, {.state = state}), 0.0001);
    EXPECT_EQ(r["resilience_to_noise"].as_float(), 4.0);
    EXPECT_EQ(r["generalization_ratio"], Value(0.0));

    Value whole = report("DT", "[0.5, 0.5]", 1.0, 9.0);
    const Value train = core::json::parse(R"({"generalization_ratio": 3})");
    // The ratio of the training report replaces the 9.0 of the whole table, both in the result and
    // in the report. It stays the integer it was parsed as, so it is still written as 3 and not
    // 3.0.
    EXPECT_EQ(add_measurements(whole, {.train_report = &train, .state = state}), 3.0);
    EXPECT_TRUE(whole["generalization_ratio"].is_int());
    EXPECT_EQ(whole.as_dict().items()[5].first, Value("generalization_ratio"));  // kept its place
}

// With a favoured class the index comes from that class's correct and parameter counts in the
// stored capacity result, not from the report's ratio. For 150 correct and 30 parameters it is 150
// / 30 / 0.064 = 78.125, and the memorized share is 1 / 78.125 = 0.0128. With no correct row both
// are 0, so the inverse is not taken of a zero index.
TEST(MetersMeasurements, OneClassOfAThresholdClassifier) {
    const struct {
        double c, d;
        int N;
        bool overfitting;
        double index, memorized;
    } cases[] = {
        {150, 30, 1000, false, 78.125, 0.0128},
        {150, 0, 1000, false, 150.0 / 0.064, 0.064 / 150.0},  // the divisor is never below 1.0
        {0, 30, 1000, false, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        model::OKTModel state("unused.okt");
        state.train_capacity_result = capacity_result(c.c, c.d);
        Value r = report("DT", "[0.8, 0.2]", 0.7219280948873623, 1.0, c.N);
        add_measurements(r, {.favoured_class = 1, .state = state});
        EXPECT_EQ(r["overfitting"], Value(c.overfitting)) << c.c << " " << c.d;
        EXPECT_DOUBLE_EQ(r["generalization_index"].as_float(), c.index) << c.c << " " << c.d;
        EXPECT_DOUBLE_EQ(r["percent_data_memorized"].as_float(), c.memorized) << c.c << " " << c.d;
    }
}

// The memorization members are left out for the favoured classes 0 and -2 and present for -1. The
// ranking depends on the kind alone: it appears for "RF" whatever the class, and not for "NN" or
// "DT", although the state holds a ranking in every case.
TEST(MetersMeasurements, MembersChosenByFavouredClassAndKind) {
    model::OKTModel state("unused.okt");
    state.RF_importance_ranking = Value::dict({{"0", 0.75}, {"1", 0.25}});
    const struct {
        std::int64_t O;
        const char* kind;
        bool memorization;
        bool ranking;
    } cases[] = {{0, "RF", false, true}, {0, "NN", false, false}, {-2, "DT", false, false}, {-1, "RF", true, true}};
    for (const auto& c : cases) {
        Value r = report(c.kind, "[0.5, 0.5]", 1.0, 1.5);
        add_measurements(r, {.favoured_class = c.O, .state = state});
        EXPECT_EQ(r.as_dict().contains("overfitting"), c.memorization) << c.O << c.kind;
        EXPECT_EQ(r.as_dict().contains("percent_data_memorized"), c.memorization) << c.O << c.kind;
        EXPECT_EQ(r.as_dict().contains("RF_attribute_ranking"), c.ranking) << c.O << c.kind;
        EXPECT_TRUE(r.as_dict().contains("below_best_guess"));
    }
}

TEST(MetersMeasurements, FailuresInPythonsWords) {
    auto failure = [](Value r, std::int64_t O, const model::OKTModel& state) -> std::string {
        try {
            add_measurements(r, {.favoured_class = O, .state = state});
        } catch (const core::Error& e) {
            return e.kind() + ": " + e.what();
        }
        return "";
    };
    model::OKTModel state("unused.okt");
    // A table with a single class has an entropy of 0, which ends in the logarithm's domain error.
    EXPECT_EQ(failure(report("DT", "[1.0]", 0.0, 2.0), -1, state), "ValueError: math domain error");
    // This state has no training capacity result, so looking up class 1 in it fails as
    // subscripting None does in Python. Class 2, below, fails earlier: the balance has two
    // entries, and the index error comes before the missing result is noticed.
    EXPECT_EQ(failure(report("DT", "[0.8, 0.2]", 0.72, 1.0), 1, state),
              "TypeError: 'NoneType' object is not subscriptable");
    EXPECT_EQ(failure(report("DT", "[0.8, 0.2]", 0.72, 1.0), 2, state), "IndexError: list index out of range");
    Value without = report("DT", "[0.5, 0.5]", 1.0, 1.0);
    without.as_dict().erase("instance_count");
    EXPECT_EQ(failure(without, -1, state), "KeyError: 'instance_count'");
    model::OKTModel small("unused.okt");
    small.train_capacity_result = capacity_result(150, 30);
    // The same counts that work with 1000 instances fail with 10, so the instance count takes part
    // in the divisor.
    EXPECT_EQ(failure(report("DT", "[0.8, 0.2]", 0.72, 1.0, 10), 1, small),
              "ZeroDivisionError: float division by zero");
}

// The cells are shares of the grand total, not of their row: the first matrix sums to 100, so 54
// prints as 54.00%. The all-zero matrix divides zero by zero and must print NumPy's nan cells
// instead of failing.
TEST(MetersMeasurements, PercentageMatrixAsNumpyPrintsIt) {
    const char* matrices[] = {
        "[[54, 6], [4, 36]]",
        "[[1, 2, 3], [4, 5, 6], [7, 8, 9]]",
        "[[0, 0], [0, 0]]",
    };
    std::vector<std::string> cases(std::begin(matrices), std::end(matrices));
    // Twenty classes: the rows wrap.
    cases.push_back(quvenor::testing::python(
        "import json, numpy as np\nnp.random.seed(3)\nprint(json.dumps(np.random.randint(0, 500, (20, 20)).tolist()))"));
    for (const std::string& matrix : cases) {
        std::string ours;
        for (const std::string& line : percentage_matrix_lines(core::json::parse(matrix))) ours += line + "\n";
        // NumPy indents every row but the first by one space once the outer brackets are cut off,
        // and the added leading space lines the first row up with them. The line width of 75
        // decides where the twenty-column rows wrap, and the threshold keeps NumPy from shortening
        // a matrix with dots.
        const std::string numpy = quvenor::testing::python(
            "import json, sys, numpy as np\n"
            "np.seterr(all='ignore')\n"
            "np.set_printoptions(formatter={'float_kind': lambda x: '{:.2f}%'.format(x)}, linewidth=75,"
            " threshold=sys.maxsize)\n"
            "cm = np.array(json.loads(sys.stdin.read()))\n"
            "print(' ' + str(np.round(cm / cm.sum() * 100, 2))[1:-1])\n",
            matrix);
        EXPECT_EQ(ours, numpy) << matrix;
    }
}

}  // namespace
}  // namespace quvenor::meters
