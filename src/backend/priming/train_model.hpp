// The priming loop: trains a network epoch by epoch on mini-batches, judges it on the whole
// training and validation tensors after every epoch, keeps the weights of its best epoch, and
// stops by epoch limit, early stopping or a sustained training level; a weak fifth epoch can ask
// the caller for a fresh attempt instead.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <torch/torch.h>

#include "backend/priming/early_stopping.hpp"
#include "backend/priming/plateau.hpp"
#include "backend/priming/sampler.hpp"

namespace quvenor::priming {

// The loop's twenty parameters, in their order. The data tensors hold the attributes followed by
// the class identifier; the network maps the attributes to one logit (two classes, a logit of 0
// or more is class 1) or to one logit per class.
struct TrainModelArgs {
    torch::nn::Sequential model;          // trained in place
    torch::nn::AnyModule criterion;       // BCEWithLogitsLoss for one logit, else CrossEntropyLoss
    torch::optim::Optimizer& optimizer;
    ReduceLROnPlateau& scheduler;         // stepped with the previous epoch's loss sum from epoch 2
    torch::Tensor train_tensor;
    torch::Tensor val_tensor;
    std::int64_t max_epochs;              // at most this many epochs, at least one
    double min_train_acc;                 // the training level whose sixth passing ends the loop
    double epsilon;                       // accepted, not used
    std::int64_t batch_size = 32;
    std::int64_t b_per_e = 10000;         // mini-batches per epoch
    bool verbose = false;                 // accepted, not used
    bool json = false;                    // one EpochProgress line per epoch on the output
    EarlyStopping& early_stopping;        // stepped with the validation accuracy in percent
    bool balance = false;                 // balanced batches; tracks the minority class
    const ClassIndices* class_indices = nullptr;  // needed by balanced and favoured batches
    std::int64_t favor_class = -1;        // favoured class, -1 for none; tracked when set
    std::int64_t minority_class = 0;
    std::int64_t num_restarts = 0;        // restarts the caller still allows
    double best_guess = 0.5;              // share of the most frequent class
};

// The figures of the kept epoch: the validation accuracy (plain) or the tracked class's
// validation rate, and the training accuracy (plain) or the tracked class's training rate.
struct TrainResult {
    double best_acc_to_report = 0.0;
    double best_train_acc = 0.0;
};

// One pass of the network over a whole data tensor (attributes moved to `device` as float32); an
// empty tensor divides by zero (ZeroDivisionError "float division by zero").
struct Measured {
    torch::Tensor preds;    // one logit: logit >= 0, n x 1; else the index of the largest logit, n
    torch::Tensor correct;  // n flags: prediction equals label
    double accuracy = 0.0;  // correct rows / n
};
Measured measure(torch::nn::Sequential& model, const torch::Tensor& data, const torch::Device& device);

// Runs the loop; the network ends with the weights of the best epoch (or its entry weights when no
// epoch beat them). Returns nothing for the restart signal: restarts were allowed and the fifth
// epoch's training accuracy stayed below best_guess + 0.1 x (1 - best_guess); the network then
// keeps its weights of that moment. The progress lines and the two closing lines ("Priming
// completed in ..." and "Best Acc: ...") go to `out`, everything else to the log at INFO.
std::optional<TrainResult> train_model(const TrainModelArgs& args, std::ostream& out);

// The network's parameters by name, each an independent copy, and their return into the network
// (the tensors keep the shapes of the copies, a bias of no dimension included).
using Weights = std::vector<std::pair<std::string, torch::Tensor>>;
Weights snapshot(const torch::nn::Module& network);
void restore(torch::nn::Module& network, const Weights& weights);

}  // namespace quvenor::priming
