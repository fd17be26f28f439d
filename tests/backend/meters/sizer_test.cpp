/*
 * Checks the capacity that the linear layers of a network give, first from plain layer
 * descriptions and then from torch modules whose leaves are collected through nested containers. A
 * separate count of trainable parameters follows requires_grad, which the capacity ignores.
 */
#include <gtest/gtest.h>

#include <torch/torch.h>

#include "backend/meters/layer_capacity.hpp"
#include "backend/meters/network/network_sizer.hpp"

namespace quvenor::meters {
namespace {

LayerDescription linear(std::int64_t in, std::int64_t out) { return {LayerKind::Linear, in, out}; }
const LayerDescription relu{LayerKind::ReLU};
const LayerDescription other{LayerKind::Other};

TEST(MetersSizer, CapacitiesOfLayerDescriptions) {
    // A linear layer gives (in + 1) * out, capped by the linear layer before it: 10-5-2 gives 11 *
    // 5 = 55 and 6 * 2 = 12, while 3 to 50 would give 200 and is held to the 9 before it. The
    // first layer is bounded by 2147483648, also where the product would overflow 64 bits.
    const struct {
        const char* what;
        std::vector<LayerDescription> leaves;
        std::int64_t total;
        std::vector<std::int64_t> layers;
    } cases[] = {
        {"10-5-2", {linear(10, 5), relu, linear(5, 2)}, 67, {55, 12}},
        {"a wider layer is capped", {linear(2, 3), linear(3, 50)}, 18, {9, 9}},
        {"beyond the first bound", {linear(100000, 100000)}, 2147483648LL, {2147483648LL}},
        {"beyond 64 bits", {linear(INT64_MAX - 1, 4), linear(3, 2)}, 2147483648LL + 8, {2147483648LL, 8}},
        {"other layers change nothing", {linear(4, 2), other, {LayerKind::BatchNorm2d}, linear(9, 9)}, 20, {10, 10}},
        {"no linear layer", {relu, other}, 0, {}},
        {"nothing", {}, 0, {}},
    };
    for (const auto& c : cases) {
        const NetworkCapacity capacity = layer_capacities(c.leaves);
        EXPECT_EQ(capacity.total, c.total) << c.what;
        EXPECT_EQ(capacity.layers, c.layers) << c.what;
    }
}

TEST(MetersSizer, LeavesOfTorchModules) {
    torch::nn::ModuleList outer;
    outer->push_back(torch::nn::Sequential(torch::nn::Linear(3, 4), torch::nn::ReLU()));
    outer->push_back(torch::nn::Linear(4, 1));
    const NetworkCapacity nested = sizer(*outer);
    EXPECT_EQ(nested.total, 21);
    EXPECT_EQ(nested.layers, (std::vector<std::int64_t>{16, 5}));

    torch::nn::ModuleList mixed;
    // The +1 counts even without a bias: (6 + 1) * 3 = 21.
    mixed->push_back(torch::nn::Linear(torch::nn::LinearOptions(6, 3).bias(false)));
    mixed->push_back(torch::nn::Conv2d(1, 1, 1));
    mixed->push_back(torch::nn::BatchNorm2d(1));
    mixed->push_back(torch::nn::Dropout(0.5));
    mixed->push_back(torch::nn::Sequential());
    mixed->push_back(torch::nn::Linear(3, 5));
    const NetworkCapacity capped = sizer(*mixed);
    EXPECT_EQ(capped.layers, (std::vector<std::int64_t>{21, 20}));
    EXPECT_EQ(leaf_layers(*mixed).size(), 6U);  // the empty container is a leaf of no kind

    // A module without children has no leaves to size, even when it is itself linear.
    const NetworkCapacity bare = sizer(*torch::nn::Linear(3, 1));
    EXPECT_EQ(bare.total, 0);
    EXPECT_TRUE(bare.layers.empty());
}

TEST(MetersSizer, TrainableCountSkipsFrozenParameters) {
    torch::nn::Linear first(4, 8), second(8, 1);
    torch::nn::Sequential network(first, torch::nn::ReLU(), second);
    // 4 * 8 + 8 = 40 for the first layer and 8 + 1 = 9 for the second.
    EXPECT_EQ(trainable_count(*network), 49);
    first->bias.set_requires_grad(false);
    second->weight.set_requires_grad(false);
    EXPECT_EQ(trainable_count(*network), 32 + 1);
    EXPECT_EQ(sizer(*network).total, 49);  // the capacity does not change
    // Three weights and three biases; the running statistics are buffers, not parameters.
    EXPECT_EQ(trainable_count(*torch::nn::Sequential(torch::nn::BatchNorm2d(3))), 6);
}

}  // namespace
}  // namespace quvenor::meters
