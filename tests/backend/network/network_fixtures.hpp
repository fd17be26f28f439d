// Hand-built networks of both forms a network file holds.
#pragma once

#include <torch/torch.h>

namespace quvenor::testing {

// 3 -> 2 -> ReLU -> 1: a float32 hidden weight beside a float64 hidden bias, a float64 output
// weight and a float32 output bias of no dimension.
inline torch::nn::Sequential two_layer_network() {
    torch::nn::Linear hidden(3, 2), output(2, 1);
    hidden->weight.set_data(torch::tensor({{0.1f, -0.5f, 2.0f}, {0.25f, 1.5f, -3.0f}}));
    hidden->bias.set_data(torch::tensor({0.1, -0.7}, torch::kFloat64));
    output->weight.set_data(torch::tensor({{1.5, -1.0}}, torch::kFloat64));
    output->bias.set_data(torch::tensor(0.3f));
    return torch::nn::Sequential(hidden, torch::nn::ReLU(), output);
}

// A single float64 layer of 7 inputs and 1 output with a bias vector of one value.
inline torch::nn::Sequential one_layer_network() {
    torch::nn::Linear only(7, 1);
    only->weight.set_data(torch::tensor({{0.5, -1.0, 2.0, 0.125, -0.25, 1e-3, 7.5}}, torch::kFloat64));
    only->bias.set_data(torch::tensor({-0.5}, torch::kFloat64));
    return torch::nn::Sequential(only);
}

}  // namespace quvenor::testing
