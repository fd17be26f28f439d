/*
 * Flattens a torch module tree into plain layer descriptions, so that the capacity arithmetic
 * needs no torch types. Depth-first order matters, since each Linear layer is capped by the ones
 * before it.
 */
#include "backend/meters/network/network_sizer.hpp"

namespace quvenor::meters {

namespace {

LayerDescription describe(const torch::nn::Module& layer) {
    if (const auto* linear = layer.as<torch::nn::LinearImpl>())
        return {LayerKind::Linear, linear->options.in_features(), linear->options.out_features()};
    if (layer.as<torch::nn::ReLUImpl>() != nullptr) return {LayerKind::ReLU};
    if (layer.as<torch::nn::BatchNorm2dImpl>() != nullptr) return {LayerKind::BatchNorm2d};
    // Any other layer becomes Other with zero widths, which the capacity calculation skips.
    return {};
}

void append_leaves(const torch::nn::Module& module, std::vector<LayerDescription>& leaves) {
    for (const auto& child : module.children()) {
        // A container without children counts as a leaf too, and is described as Other.
        if (child->children().empty())
            leaves.push_back(describe(*child));
        else
            append_leaves(*child, leaves);
    }
}

}  // namespace

std::vector<LayerDescription> leaf_layers(const torch::nn::Module& module) {
    std::vector<LayerDescription> leaves;
    append_leaves(module, leaves);
    return leaves;
}

NetworkCapacity sizer(const torch::nn::Module& module) { return layer_capacities(leaf_layers(module)); }

std::int64_t trainable_count(const torch::nn::Module& module) {
    std::int64_t count = 0;
    // Covers nested modules as well, since parameters() recurses by default.
    for (const auto& parameter : module.parameters())
        if (parameter.requires_grad()) count += parameter.numel();
    return count;
}

}  // namespace quvenor::meters
