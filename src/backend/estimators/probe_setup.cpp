/*
 * Builds a small two-layer network, puts its tables on the compute device when they fit, and times
 * four epochs of training on it. EpochProbe owns the optimizer and schedule and leaves the
 * training loop and the clock to train_model.
 */
#include "backend/estimators/probe_setup.hpp"

#include <c10/util/Exception.h>

#include "backend/estimators/probe_trainer.hpp"
#include "backend/network/sequential.hpp"
#include "backend/priming/settings.hpp"
#include "backend/priming/torch_setup.hpp"

namespace quvenor::estimators {

torch::nn::Sequential probe_network(std::int64_t inputs, std::int64_t width, std::int64_t outputs) {
    torch::nn::Sequential network(torch::nn::Linear(inputs, width), torch::nn::ReLU(), torch::nn::Linear(width, outputs));
    network->to(network::compute_device());
    return network;
}

void place_on_device(torch::Tensor& train, torch::Tensor& val, std::int64_t width, std::int64_t factor) {
    if (!priming::data_fits_device(train.size(0), train.size(1), width, factor)) return;
    try {
        // If the second copy throws, `train` is already on the device while `val` is not. The
        // trainer accepts that mix, since it moves each batch itself.
        train = train.to(network::compute_device());
        val = val.to(network::compute_device());
    } catch (const c10::Error&) {
        // The tensors stay where they are. This build's tensor library has no device cache to
        // release; a GPU build would empty it here.
    }
}

// Members are initialised in declaration order, which has to stay model, optimizer, scheduler:
// each is built from the one before. The parameter is moved from, so the optimizer reads model_.
EpochProbe::EpochProbe(torch::nn::Sequential model, double lr)
    : model_(std::move(model)),
      optimizer_(model_->parameters(), torch::optim::AdamOptions(lr)),
      scheduler_(optimizer_, {.factor = 0.5, .patience = 4}) {}

double EpochProbe::seconds(const torch::Tensor& train, const torch::Tensor& val, double epsilon, std::int64_t batch_size,
                           std::int64_t b_per_e) {
    // The batch is capped at the table's size: 32 asked of 20 rows becomes 20. Weights, optimizer
    // state and schedule persist, so a second call continues from the first.
    return train_model({.model = model_,
                        .criterion = priming::loss_for(model_),
                        .optimizer = optimizer_,
                        .scheduler = scheduler_,
                        .train_tensor = train,
                        .val_tensor = val,
                        .max_epochs = 4,
                        .min_train_acc = 0.999,
                        .epsilon = epsilon,
                        .batch_size = std::min(batch_size, train.size(0)),
                        .b_per_e = b_per_e})
        .time_elapsed;
}

}  // namespace quvenor::estimators
