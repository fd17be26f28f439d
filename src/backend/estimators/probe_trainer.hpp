// The probe trainer: a fixed number of epochs of mini-batch gradient descent on a training
// tensor, each followed by one pass over the validation tensor, keeping the best weights and
// timing the whole. The priming-time and rigor-time estimators extrapolate from its time.
#pragma once

#include <cstdint>

#include <torch/torch.h>

#include "backend/priming/plateau.hpp"

namespace quvenor::estimators {

// The training arguments, in their order. The tensors hold the attributes and then the class
// identifier, on the host or on the compute device; each batch and the validation attributes are
// moved to the device as float32. The network's last layer gives one logit (class 1 when it is at
// least 0; BCEWithLogitsLoss with float targets, labels above 1 included) or one output per class
// (the largest wins; CrossEntropyLoss with int64 targets).
struct ProbeArgs {
    torch::nn::Sequential model;  // trained in place
    torch::nn::AnyModule criterion;
    torch::optim::Optimizer& optimizer;
    priming::ReduceLROnPlateau& scheduler;  // stepped with the previous epoch's loss sum from epoch 2
    torch::Tensor train_tensor;
    torch::Tensor val_tensor;
    std::int64_t max_epochs;  // at least one epoch runs
    double min_train_acc;     // accepted, not used
    double epsilon;           // accepted, not used
    std::int64_t batch_size = 32;
    std::int64_t b_per_e = 10000;
};

struct ProbeResult {
    torch::nn::Sequential model;  // the network passed in, holding the kept weights
    double best_acc = 0.0;        // the best selection score
    double time_elapsed = 0.0;    // seconds from the call to the last selection
};

// Runs the epochs, each logged as "Prediction Epoch <n>" and made of `b_per_e` batches drawn with
// replacement (priming's plain make_batch) and one validation pass; an initial validation pass
// counts toward the time only. With 10 or more validation rows an epoch is kept when
// (2 val_acc n_val + epoch_acc n_train) / (n_train + 2 n_val) is at least the best score and
// val_acc at least 0.01, else when val_acc is at least the best. The network ends in evaluation
// mode with the kept weights (its entry weights when no epoch was kept), loaded after the clock
// stops. A batch size, batch count or validation table of 0 is a ZeroDivisionError.
ProbeResult train_model(const ProbeArgs& args);

}  // namespace quvenor::estimators
