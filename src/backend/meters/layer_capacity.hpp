// The memory-equivalent capacity of a layered network, worked out on plain layer descriptions,
// so that the arithmetic holds for layers of any width without building them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quvenor::meters {

enum class LayerKind { Linear, ReLU, BatchNorm2d, Other };

// One leaf layer of a network; the widths matter for Linear layers only.
struct LayerDescription {
    LayerKind kind = LayerKind::Other;
    std::int64_t in_features = 0;
    std::int64_t out_features = 0;
};

struct NetworkCapacity {
    std::int64_t total = 0;             // bits
    std::vector<std::int64_t> layers;   // one per Linear layer, in order
};

// The bound that caps the first Linear layer: 2^31.
inline constexpr std::int64_t FIRST_LAYER_BOUND = 2147483648LL;

// Each Linear layer holds (in + 1) x out bits, at most what the Linear layer before it held (the
// first at most 2^31); ReLU and BatchNorm2d are passed over, and so is any other layer.
NetworkCapacity layer_capacities(std::span<const LayerDescription> leaves);

}  // namespace quvenor::meters
