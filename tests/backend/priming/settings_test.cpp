// The figures of a priming run: early stopping, the settings from the measured risk and class
// shares, the epoch limit, the restart test, the device placement, the accuracy-based capacity and
// the choice of the best epoch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "backend/priming/early_stopping.hpp"
#include "backend/priming/modes.hpp"
#include "backend/priming/settings.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::priming {
namespace {

// NaN compares false with every number, itself included, so the cases that use it show which way a
// decision falls when no comparison holds.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(PrimingEarlyStopping, CountsStepsWithoutImprovement) {
    struct Step {
        double score;
        std::int64_t counter;
        double best;
        bool stop;
    };
    const struct {
        std::int64_t patience;
        double delta;
        std::vector<Step> steps;
    } cases[] = {
        {50, 0, {{80.0, 0, 80.0, false}}},
        {2, 0, {{80.0, 0, 80.0, false}, {80.0, 1, 80.0, false}, {80.0, 2, 80.0, true}}},
        {50, 0, {{80.0, 0, 80.0, false}, {79.5, 1, 80.0, false}, {80.5, 0, 80.5, false}}},
        {50, 0.5, {{80.0, 0, 80.0, false}, {80.5, 1, 80.0, false}, {80.6, 0, 80.6, false}}},
        {1, 0, {{80.0, 0, 80.0, false}, {79.0, 1, 80.0, true}, {81.0, 0, 81.0, true}, {81.0, 1, 81.0, true}}},
    };
    for (const auto& c : cases) {
        EarlyStopping stopping(c.patience, c.delta);
        // No best score exists before the first step, so the first score becomes the best whatever
        // delta is, and the counter stays at 0.
        EXPECT_FALSE(stopping.best_score.has_value());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            stopping.step(s.score);
            SCOPED_TRACE("patience " + std::to_string(c.patience) + ", step " + std::to_string(i));
            EXPECT_EQ(stopping.counter, s.counter);
            // An empty optional is unequal to any number, so this line also fails if a step leaves
            // best_score unset.
            EXPECT_EQ(stopping.best_score, s.best);
            EXPECT_EQ(stopping.early_stop, s.stop);
        }
    }
    EXPECT_EQ(EarlyStopping().patience, 50);
    EXPECT_EQ(EarlyStopping().delta, 0.0);
}

// The rates fit (1 - risk / 100) * 0.1 with 0.001 as the least value: risk 50 gives 0.05, while
// risk 100 would give 0 and gets 0.001. The non-zero risks get a factor of 0.9 * risk / 100, so 50
// gives 0.45; risk 0 gets 0.1 instead of a factor of 0. The patience never falls below 2 here.
TEST(PrimingSettings, OptimiserFromRisk) {
    const struct {
        double risk;
        bool adam;
        double lr, factor;
        std::int64_t patience;
    } cases[] = {
        {0.0, true, 0.1, 0.1, 2},
        {50.0, true, 0.05, 0.45, 5},
        {100.0, true, 0.001, 0.9, 10},
        {19.99, true, (1 - 19.99 / 100) * 0.1, 0.17991, 2},
        {101.0, false, 0.001, 0.9090000000000001, 10},
    };
    for (const auto& c : cases) {
        const OptimiserSettings s = optimiser_settings(c.risk);
        SCOPED_TRACE(c.risk);
        EXPECT_EQ(s.adam, c.adam);
        // The rate has to match to the last bit, which is why the 19.99 row spells out its
        // arithmetic instead of a rounded decimal. The factor may differ by a few units in the
        // last place.
        EXPECT_EQ(s.lr, c.lr);
        EXPECT_DOUBLE_EQ(s.factor, c.factor);
        EXPECT_EQ(s.patience, c.patience);
    }
}

// The entropy and the early-stopping patience against Python's arithmetic, on shares where the
// quotient lands next to a whole number.
TEST(PrimingSettings, EntropyAndPatienceAsPythonComputesThem) {
    // With equal shares 20 * H / log2(C) is 20 on paper, but a rounding error just below it would
    // truncate to 19. That shows only for two and three classes, since from four classes on the
    // lower bound 5 * C is at least 20 and hides it.
    const std::vector<std::vector<double>> shares = {
        {0.5, 0.5},
        {0.9, 0.1},
        {0.25, 0.25, 0.25, 0.25},
        {0.7, 0.1, 0.1, 0.1},
        {1.0 / 3, 1.0 / 3, 1.0 / 3},
        {0.2, 0.2, 0.2, 0.2, 0.2},
        {1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6, 1.0 / 6},
        {1.0 / 7, 1.0 / 7, 1.0 / 7, 1.0 / 7, 1.0 / 7, 1.0 / 7, 1.0 / 7},
        {0.6, 0.3, 0.1},
        {0.999, 0.001},
    };
    std::string literal = "[";
    for (const auto& s : shares) {
        literal += "[";
        // The shares travel as their repr text, so Python reads back the same doubles and any
        // difference in the output comes from the arithmetic.
        for (double p : s) literal += core::py::float_repr(p) + ",";
        literal += "],";
    }
    literal += "]";
    const std::string expected = testing::python(
        "import math\n"
        "for s in " + literal + ":\n"
        "    H = -1.0 * sum([p * (math.log(p) / math.log(2)) for p in s])\n"
        "    C = len(s)\n"
        "    print(repr(H), max(int(20 * H / (math.log(C) / math.log(2))), 5 * C))\n");
    std::string got;
    for (const auto& s : shares) {
        const double H = entropy(s);
        got += core::py::float_repr(H) + " " + std::to_string(early_stopping_patience(H, static_cast<std::int64_t>(s.size()))) + "\n";
    }
    // Comparing the printed repr demands the same double for each entropy, not merely a close one.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(entropy(std::vector<double>{0.5, 0.5}), 1.0);
    EXPECT_EQ(early_stopping_patience(1.0, 2), 20);
    EXPECT_EQ(early_stopping_patience(entropy(std::vector<double>{0.9, 0.1}), 2), 10);
    EXPECT_EQ(early_stopping_patience(entropy(std::vector<double>{0.2, 0.2, 0.2, 0.2, 0.2}), 5), 25);
    // One class leaves nothing to divide by.
    try {
        // The logarithm of one class is 0, and that is the divisor. FAIL is reached only if the
        // call returns normally.
        early_stopping_patience(0.0, 1);
        FAIL() << "no error";
    } catch (const core::ZeroDivisionError& e) {
        EXPECT_STREQ(e.what(), "float division by zero");
    }
}

TEST(PrimingSettings, EpochLimitsClassesAndPlacement) {
    // The limits fit patience * classes * ln(classes), cut to a whole number: 50 * 2 * 0.693 =
    // 69.3 gives 69, and 50 * 3 * 1.0986 = 164.8 gives 164.
    EXPECT_EQ(epoch_limit(50, 2), 69);
    EXPECT_EQ(epoch_limit(50, 3), 164);
    EXPECT_EQ(epoch_limit(2, 2), 2);
    EXPECT_EQ(epoch_limit(1, 3), 3);
    EXPECT_EQ(epoch_limit(0, 2), 0);

    const std::vector<double> shares = {0.3, 0.1, 0.5, 0.1};
    // Classes 1 and 3 tie at 0.1, and the lower index is the answer.
    EXPECT_EQ(minority_class(shares), 1);
    EXPECT_EQ(best_guess(shares), 0.5);

    // 11 columns and 100 hidden units: 11 x rows + 72600 below 20000000.
    EXPECT_TRUE(data_fits_device(1811581, 11, 100));
    // One row decides: 11 * 1811581 + 72600 is 19999991, and one more row makes it 20000002.
    EXPECT_FALSE(data_fits_device(1811582, 11, 100));
    // Here 11 * rows does not fit in 64 bits. A wrapped product would be negative and pass for a
    // small table, so the answer must not rest on it.
    EXPECT_FALSE(data_fits_device(std::int64_t{1} << 62, 11, 100));
}

// Epochs count from 0, so the fifth is epoch 4. The threshold fits best_guess plus a tenth of the
// distance to 1: 0.5 gives 0.55 and 0.9 gives 0.91. An accuracy equal to it does not restart, and
// with no restarts left even 0.1 goes on.
TEST(PrimingSettings, RestartOnlyInTheFifthEpochBelowTheThreshold) {
    const struct {
        std::int64_t num_restarts, epoch;
        double epoch_acc, best_guess;
        bool restart;
    } cases[] = {
        {4, 4, 0.55, 0.5, false},  {4, 4, 0.5499, 0.5, true}, {0, 4, 0.1, 0.5, false},
        {1, 3, 0.1, 0.5, false},   {1, 5, 0.1, 0.5, false},   {2, 4, 0.9099, 0.9, true},
        {2, 4, 0.91, 0.9, false},  {2, 4, 0.99, 1.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(restart_wanted(c.num_restarts, c.epoch, c.epoch_acc, c.best_guess), c.restart)
            << c.num_restarts << " " << c.epoch << " " << c.epoch_acc << " " << c.best_guess;
    }
}

// The figures fit (train - val) * rows rounded up, and at least 1. In doubles 0.8 - 0.6 is
// slightly more than 0.2, so 1000 rows give just over 200 and the capacity is 201. A validation
// accuracy equal to or above the training accuracy gives 1.
TEST(PrimingSettings, CapacityFromAccuracies) {
    const struct {
        double train, val;
        std::int64_t rows, capacity;
    } cases[] = {
        {0.9, 0.45, 200, 90}, {0.8, 0.6, 1000, 201}, {0.7, 0.7, 500, 1}, {0.6, 0.9, 500, 1}, {0.0, 0.0, 10, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(accuracy_capacity(c.train, c.val, c.rows), c.capacity) << c.train << " " << c.val;
    // NaN on either side must end in the error and not slip through the lower bound as a capacity
    // of 1.
    for (const auto& [train, val] : {std::pair{NaN, 0.5}, std::pair{0.5, NaN}}) {
        try {
            accuracy_capacity(train, val, 100);
            FAIL() << "no error";
        } catch (const core::ValueError& e) {
            EXPECT_STREQ(e.what(), "cannot convert float NaN to integer");
        }
    }
}

TEST(PrimingModes, VariantsAndTheBestEpoch) {
    // A class number of 0 or more wins over the balance flag, as the case (2, true) shows; the
    // flag matters only when no class is favoured.
    EXPECT_EQ(variant_of(-1, false), Variant::Plain);
    EXPECT_EQ(variant_of(0, false), Variant::Favoured);
    EXPECT_EQ(variant_of(2, true), Variant::Favoured);
    EXPECT_EQ(variant_of(-1, true), Variant::Minority);
    // Below -1 no class is favoured, and the value is not -1 either.
    EXPECT_EQ(variant_of(-2, false), Variant::Minority);

    // Plain looks at the accuracy alone, so a rate falling from 0.9 to 0.1 does not matter. The
    // other two put the rate first: a higher one wins even at accuracy 0.1, a lower one loses, and
    // an equal one needs a strictly higher accuracy. A NaN rate is neither higher nor equal, so it
    // loses.
    const struct {
        Variant variant;
        double val_acc, best_acc, rate, best_rate;
        bool best;
    } cases[] = {
        {Variant::Plain, 0.8, 0.8, 0, 0, false},
        {Variant::Plain, 0.81, 0.8, 0, 0, true},
        {Variant::Plain, 0.81, 0.8, 0.1, 0.9, true},
        {Variant::Favoured, 0.9, 0.8, 0.5, 0.5, true},
        {Variant::Favoured, 0.8, 0.8, 0.5, 0.5, false},
        {Variant::Favoured, 0.1, 0.8, 0.6, 0.5, true},
        {Variant::Favoured, 0.9, 0.8, 0.4, 0.5, false},
        {Variant::Favoured, 0.9, 0.8, 0.0, 0.0, true},
        {Variant::Minority, 0.9, 0.8, 0.5, 0.5, true},
        {Variant::Minority, 0.8, 0.8, 0.5, 0.5, false},
        {Variant::Minority, 0.1, 0.8, 0.6, 0.5, true},
        {Variant::Minority, 0.9, 0.8, NaN, 0.0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(becomes_best(c.variant, c.val_acc, c.best_acc, c.rate, c.best_rate), c.best)
            << static_cast<int>(c.variant) << " " << c.val_acc << " " << c.best_acc << " " << c.rate << " " << c.best_rate;
    }
}

}  // namespace
}  // namespace quvenor::priming
