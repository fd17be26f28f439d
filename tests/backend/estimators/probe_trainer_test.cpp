// The probe trainer on tiny tables whose accuracies are known in advance: its epoch records, the
// plateau schedule's steps, the selection rules by validation size, and its failures.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <torch/torch.h>

#include "backend/capacity/log_capture.hpp"
#include "backend/estimators/estimate.hpp"
#include "backend/estimators/probe_trainer.hpp"
#include "backend/priming/train_model.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"

namespace quvenor::estimators {
namespace {

using capacity::testing::LogCapture;

// `rows` rows of one attribute (0, 0.1, 0.2, ...) and the class `label`.
torch::Tensor rows_of(std::int64_t rows, float label) {
    torch::Tensor data = torch::empty({rows, 2});
    for (std::int64_t i = 0; i < rows; ++i) {
        data[i][0] = static_cast<float>(i % 10) / 10.0f;
        data[i][1] = label;
    }
    return data;
}

// One logit well below 0: class 0 for every row, also after a few small steps.
torch::nn::Sequential says_zero() {
    torch::nn::Linear layer(1, 1);
    layer->weight.set_data(torch::tensor({{0.0f}}));
    layer->bias.set_data(torch::tensor({-3.0f}));
    return torch::nn::Sequential(layer);
}

struct Probe {
    torch::nn::Sequential model;
    torch::optim::SGD optimizer;
    priming::ReduceLROnPlateau scheduler;

    explicit Probe(torch::nn::Sequential network, double lr = 0.001)
        : model(network), optimizer(network->parameters(), torch::optim::SGDOptions(lr)),
          scheduler(optimizer, {.factor = 0.5, .patience = 100}) {}

    torch::nn::AnyModule criterion{torch::nn::BCEWithLogitsLoss()};

    ProbeResult run(torch::Tensor train, torch::Tensor val, std::int64_t max_epochs, std::int64_t batch_size = 4,
                    std::int64_t b_per_e = 5) {
        core::rng::seed(0);
        return train_model({.model = model,
                            .criterion = criterion,
                            .optimizer = optimizer,
                            .scheduler = scheduler,
                            .train_tensor = train,
                            .val_tensor = val,
                            .max_epochs = max_epochs,
                            .min_train_acc = 0.999,
                            .epsilon = 0.01,
                            .batch_size = batch_size,
                            .b_per_e = b_per_e});
    }
    float bias() const { return model->named_parameters()["0.bias"].item<float>(); }
};

TEST(ProbeTrainer, EpochRecordsAndTime) {
    Probe probe(says_zero());
    LogCapture log;
    const ProbeResult result = probe.run(rows_of(20, 0), rows_of(5, 0), 4);
    std::vector<std::string> epochs;
    for (const auto& line : log.lines()) epochs.push_back(line);
    EXPECT_EQ(epochs, (std::vector<std::string>{"Prediction Epoch 0", "Prediction Epoch 1", "Prediction Epoch 2",
                                                "Prediction Epoch 3"}));
    EXPECT_GT(result.time_elapsed, 0.0);
    EXPECT_FALSE(probe.model->is_training());
    EXPECT_EQ(result.model.ptr(), probe.model.ptr());

    for (std::int64_t max_epochs : {1, 0, -3}) {
        LogCapture one;
        Probe(says_zero()).run(rows_of(20, 0), rows_of(5, 0), max_epochs);
        EXPECT_EQ(one.lines(), std::vector<std::string>{"Prediction Epoch 0"}) << max_epochs;
    }
}

TEST(ProbeTrainer, SchedulerStepsFromTheThirdEpochWithThePreviousLossSum) {
    // No learning and identical rows: every batch has the same loss L, every epoch the sum 5 L.
    const double L = torch::nn::functional::binary_cross_entropy_with_logits(torch::tensor({-3.0f}),
                                                                              torch::tensor({1.0f}))
                         .item<double>();
    const struct {
        std::int64_t max_epochs;
        bool stepped;
        std::int64_t bad_steps;
    } cases[] = {{2, false, 0}, {3, true, 0}, {4, true, 1}, {6, true, 3}};
    for (const auto& c : cases) {
        Probe probe(says_zero(), 0.0);
        torch::Tensor same = torch::tensor({{0.5f, 1.0f}}).repeat({8, 1});
        probe.run(same, rows_of(5, 0), c.max_epochs);
        if (c.stepped) {
            EXPECT_NEAR(probe.scheduler.best(), 5 * L, 1e-4) << c.max_epochs;
        } else {
            EXPECT_EQ(probe.scheduler.best(), std::numeric_limits<double>::infinity());
        }
        EXPECT_EQ(probe.scheduler.num_bad_epochs(), c.bad_steps) << c.max_epochs;
    }
}

TEST(ProbeTrainer, SelectionByValidationSize) {
    // Training rows of class 1 that the network calls 0: epoch_acc 0. Validation rows of class 0
    // (val_acc 1) or of class 1 (val_acc 0). n_train 20.
    const struct {
        std::int64_t n_val;
        float val_label;
        float train_label;
        double best_acc;
        bool kept;  // some epoch's weights were kept
    } cases[] = {
        {9, 0, 1, 1.0, true},                       // 9 rows: val_acc alone
        {10, 0, 1, 2.0 * 10 / (20 + 2 * 10), true},  // 10 rows: the weighted score
        {10, 1, 0, 0.0, false},                     // val_acc 0 under the 0.01 floor: nothing kept
        {9, 1, 0, 0.0, true},                       // 9 rows know no floor: 0.0 >= 0.0 replaces
    };
    for (const auto& c : cases) {
        Probe probe(says_zero());
        const float entry = probe.bias();
        const ProbeResult result = probe.run(rows_of(20, c.train_label), rows_of(c.n_val, c.val_label), 3);
        EXPECT_DOUBLE_EQ(result.best_acc, c.best_acc) << c.n_val << " " << c.val_label;
        EXPECT_EQ(probe.bias() != entry, c.kept) << c.n_val << " " << c.val_label;
    }
}

TEST(ProbeTrainer, EqualScoresInLaterEpochsReplaceTheKeptWeights) {
    // val_acc is 1 in every epoch while the bias keeps moving: the last epoch's weights are kept.
    for (std::int64_t n_val : {9, 10}) {
        Probe one(says_zero());
        one.run(rows_of(20, 1), rows_of(n_val, 0), 1);
        Probe three(says_zero());
        three.run(rows_of(20, 1), rows_of(n_val, 0), 3);
        EXPECT_GT(three.bias(), one.bias()) << n_val;
    }
}

TEST(ProbeTrainer, BinaryLossTakesLabelsAboveOne) {
    Probe probe(says_zero());
    const ProbeResult result = probe.run(rows_of(20, 2), rows_of(5, 0), 2);
    EXPECT_GT(result.time_elapsed, 0.0);
}

TEST(ProbeTrainer, OneOutputPerClassPredictsTheLargest) {
    // Three outputs of which the third is always the largest, and no learning: class 2 for every row.
    for (const auto& [val_label, best] : std::vector<std::pair<float, double>>{{2, 1.0}, {1, 0.0}}) {
        torch::nn::Linear layer(1, 3);
        layer->weight.set_data(torch::zeros({3, 1}));
        layer->bias.set_data(torch::tensor({0.0f, 1.0f, 2.0f}));
        Probe probe(torch::nn::Sequential(layer), 0.0);
        probe.criterion = torch::nn::AnyModule(torch::nn::CrossEntropyLoss());
        torch::Tensor train = rows_of(12, 0);
        for (std::int64_t i = 0; i < 12; ++i) train[i][1] = static_cast<float>(i % 3);
        EXPECT_DOUBLE_EQ(probe.run(train, rows_of(9, val_label), 2).best_acc, best) << val_label;
    }
}

TEST(ProbeTrainer, ZeroBatchesOrRowsDivideByZero) {
    for (const auto& [batch_size, b_per_e] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 5}, {4, 0}}) {
        Probe probe(says_zero());
        try {
            probe.run(rows_of(20, 0), rows_of(5, 0), 2, batch_size, b_per_e);
            ADD_FAILURE() << batch_size << " " << b_per_e;
        } catch (const core::ZeroDivisionError& e) {
            EXPECT_STREQ(e.what(), "float division by zero");
        }
    }
}

TEST(ProbeWidth, CapacityPerAttributeCappedByRowsPerClass) {
    EXPECT_EQ(probe_width(100, 9, 1000, 2), 9);  // min(11, 9)
    EXPECT_EQ(probe_width(30, 3, 1e6, 3), 10);
    EXPECT_THROW(probe_width(5, 9, 1000, 2), core::ValueError);   // int(5 / 9) = 0
    EXPECT_THROW(probe_width(100, 9, 2, 3), core::ValueError);    // int(ln 2 / ln 3) = 0
    EXPECT_THROW(probe_width(100, 9, 1000, 1), core::ZeroDivisionError);
    EXPECT_THROW(probe_width(100, 0, 1000, 2), core::ZeroDivisionError);
}

}  // namespace
}  // namespace quvenor::estimators
