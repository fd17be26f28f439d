// What the two estimators that train a probe network share around the probe trainer: the probe
// network, the placement of the probe's tables and the 4-epoch probe itself.
#pragma once

#include <cstdint>

#include <torch/torch.h>

#include "backend/priming/plateau.hpp"

namespace quvenor::estimators {

// Linear(inputs, width), ReLU, Linear(width, outputs) on the compute device, with fresh weights
// from the tensor library's own generator.
torch::nn::Sequential probe_network(std::int64_t inputs, std::int64_t width, std::int64_t outputs);

// Copies the training and then the validation tensor to the compute device when rows x cols +
// cols x width x factor < 20000000 (the training tensor's shape, label column included). A
// runtime failure of the tensor library there (device memory exhausted) leaves the tensors where
// they are at that moment.
void place_on_device(torch::Tensor& train, torch::Tensor& val, std::int64_t width, std::int64_t factor);

// The 4-epoch probe of a network: Adam over its parameters at the learning rate `lr` and a
// plateau schedule (mode "min", factor 0.5, patience 4), made at construction; `seconds` runs
// train_model with them (min_train_acc 0.999) on batches of min(batch_size, training rows) and
// returns its time.
class EpochProbe {
public:
    EpochProbe(torch::nn::Sequential model, double lr);
    double seconds(const torch::Tensor& train, const torch::Tensor& val, double epsilon, std::int64_t batch_size,
                   std::int64_t b_per_e);

private:
    torch::nn::Sequential model_;
    torch::optim::Adam optimizer_;
    priming::ReduceLROnPlateau scheduler_;
};

}  // namespace quvenor::estimators
