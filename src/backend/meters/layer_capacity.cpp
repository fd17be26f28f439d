/*
 * Walks the layers once with a running bound that never grows: widths 4 to 3 to 5 give 5 x 3 = 15
 * bits, then min(15, 4 x 5) = 15, so 30 in total.
 */
#include "backend/meters/layer_capacity.hpp"

#include <algorithm>

namespace quvenor::meters {

NetworkCapacity layer_capacities(std::span<const LayerDescription> leaves) {
    NetworkCapacity result;
    std::int64_t bound = FIRST_LAYER_BOUND;
    for (const LayerDescription& layer : leaves) {
        if (layer.kind != LayerKind::Linear) continue;
        std::int64_t capacity = 0;
        // A product beyond 64 bits is beyond the bound as well.
        if (__builtin_mul_overflow(layer.in_features + 1, layer.out_features, &capacity)) capacity = bound;
        bound = std::min(bound, capacity);
        result.layers.push_back(bound);
        result.total += bound;
    }
    return result;
}

}  // namespace quvenor::meters
