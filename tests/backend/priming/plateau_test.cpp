// The plateau schedule against torch's own ReduceLROnPlateau, and the learning-rate lookup.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <torch/torch.h>

#include "backend/priming/plateau.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::priming {
namespace {

// Runs the C++ schedule and torch's Python ReduceLROnPlateau over the same metric sequences and
// compares the learning rates after every step as text, one line per sequence. The case table
// feeds both sides: first written out as a Python literal for the script, then stepped through
// directly. A second test uses fixed numbers for two parameter groups, an optimizer without groups
// and a rejected factor.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct Case {
    double factor;
    // The rate drops when the count of bad steps exceeds this, so with 2 the third bad step in a
    // row lowers it.
    std::int64_t patience;
    double lr;
    std::vector<double> metrics;
};

std::vector<Case> cases() {
    std::vector<Case> all = {
        // Improvements within the relative threshold are bad steps; NaN and inf never improve.
        {0.1, 2, 0.1, {1.0, 0.99995, 0.9, 0.9, 0.9, 0.9, 0.9, nan, nan, nan, inf, 0.5, 0.49999, 0.4}},
        // Epoch loss sums of a priming run.
        {0.45, 5, 0.05, {690.1, 640.2, 600.0, 599.99, 600.5, 601.0, 599.97, 602.0, 603.0, 604.0, 605.0, 606.0, 500.0}},
        // No patience: every bad step lowers the rate, until a change would be 1e-8 or less.
        {0.1, 0, 1e-3, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {0.9, 10, 0.001, {}},
        // A start at infinity, and negative values.
        {0.5, 1, 0.2, {inf, inf, -1.0, -1.00005, -1.0002, -1.0002, -1.0002, -1.0002}},
    };
    // Fills the fourth case by index, so its place in the list matters. Multiples of 17 improve
    // (10.0, 9.83, 9.66) and the steps between are bad. With patience 10 the eleventh bad step
    // lowers the rate: at i = 11, 28 and so on, once per round.
    for (int i = 0; i < 150; ++i) all[3].metrics.push_back(i % 17 == 0 ? 10.0 - i * 0.01 : 10.0);
    return all;
}

TEST(PrimingPlateau, LearningRatesAsTorchsScheduleSetsThem) {
    std::string literal = "[";
    for (const Case& c : cases()) {
        literal += "(" + core::py::float_repr(c.factor) + ", " + std::to_string(c.patience) + ", " + core::py::float_repr(c.lr) + ", [";
        // Metrics may be nan or inf, whose plain repr would be undefined names in the script;
        // factor and rate are finite, so float_repr serves them.
        for (double m : c.metrics) literal += core::py::float_source(m) + ", ";
        literal += "]),";
    }
    literal += "]";
    const std::string expected = testing::python(
        "import torch\n"
        "for factor, patience, lr, metrics in " + literal + ":\n"
        "    opt = torch.optim.SGD([torch.zeros(1, requires_grad=True)], lr=lr)\n"
        "    s = torch.optim.lr_scheduler.ReduceLROnPlateau(opt, mode='min', factor=factor, patience=patience)\n"
        "    rates = []\n"
        "    for m in metrics:\n"
        "        s.step(m)\n"
        "        rates.append(repr(opt.param_groups[0]['lr']))\n"
        "    print(' '.join(rates))\n");
    std::string got;
    for (const Case& c : cases()) {
        torch::optim::SGD optimizer({torch::zeros({1}, torch::requires_grad())}, torch::optim::SGDOptions(c.lr));
        ReduceLROnPlateau schedule(optimizer, {.factor = c.factor, .patience = c.patience});
        std::string rates;
        for (double m : c.metrics) {
            schedule.step(m);
            rates += (rates.empty() ? "" : " ") + core::py::float_repr(*get_lr(optimizer));
        }
        got += rates + "\n";
    }
    // Equal repr text means equal doubles, so even the order of multiplication counts: 0.1 lowered
    // by 0.1 must read 0.010000000000000002.
    EXPECT_EQ(got, expected);
}

TEST(PrimingPlateau, EveryGroupIsLoweredAndTheFirstIsReported) {
    torch::optim::SGD optimizer({torch::optim::OptimizerParamGroup({torch::zeros({1}, torch::requires_grad())},
                                                                   std::make_unique<torch::optim::SGDOptions>(0.01)),
                                 torch::optim::OptimizerParamGroup({torch::zeros({2}, torch::requires_grad())},
                                                                   std::make_unique<torch::optim::SGDOptions>(0.5))},
                                torch::optim::SGDOptions(0.1));
    EXPECT_EQ(get_lr(optimizer), 0.01);
    ReduceLROnPlateau schedule(optimizer, {.factor = 0.5, .patience = 0});
    schedule.step(1.0);
    // The first 1.0 became the best value; this one is no improvement, and one bad step already
    // exceeds patience 0. Both groups are halved and the count returns to 0.
    schedule.step(1.0);
    EXPECT_EQ(get_lr(optimizer), 0.005);
    EXPECT_EQ(optimizer.param_groups()[1].options().get_lr(), 0.25);
    EXPECT_EQ(schedule.best(), 1.0);
    EXPECT_EQ(schedule.num_bad_epochs(), 0);

    torch::optim::SGD empty(std::vector<torch::optim::OptimizerParamGroup>{}, torch::optim::SGDOptions(0.1));
    EXPECT_EQ(get_lr(empty), std::nullopt);
    try {
        // A factor of exactly 1.0 is the boundary and is already refused.
        ReduceLROnPlateau bad(optimizer, {.factor = 1.0, .patience = 1});
        FAIL() << "no error";
    } catch (const core::ValueError& e) {
        EXPECT_STREQ(e.what(), "Factor should be < 1.0.");
    }
}

}  // namespace
}  // namespace quvenor::priming
