// The network sizer on torch modules: the leaf layers of a module tree, their capacity, and the
// trainable parameter count.
#pragma once

#include <cstdint>
#include <vector>

#include <torch/torch.h>

#include "backend/meters/layer_capacity.hpp"

namespace quvenor::meters {

// The leaves below `module` in depth-first order through children(); `module` itself is never
// one of them, even when it has no children.
std::vector<LayerDescription> leaf_layers(const torch::nn::Module& module);

// The capacity of `module`'s Linear layers (layer_capacities over leaf_layers).
NetworkCapacity sizer(const torch::nn::Module& module);

// The number of values of the parameters whose requires_grad is set.
std::int64_t trainable_count(const torch::nn::Module& module);

}  // namespace quvenor::meters
