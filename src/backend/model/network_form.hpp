// The tagged form of a feed-forward network of Linear and ReLU layers, as the model state and the
// network files hold it:
//     {"__network__": {"layers": [
//         {"kind": "Linear", "in_features": d, "out_features": h, "weight": <array h x d>,
//          "bias": <array of h values, or of no dimension when h is 1>},
//         {"kind": "ReLU"}, ...]}}
// Each tensor is float32 or float64 on its own. backend/network builds torch modules from it.
#pragma once

#include <string_view>

#include "core/value.hpp"

namespace quvenor::model {

inline constexpr std::string_view NETWORK_TAG = "__network__";

// The network a tagged Value holds, in canonical form: keys in the order above, tensor data
// converted to their dtypes. A ValueError names the layer and what is wrong with it: an unknown
// kind, widths that are no counts or do not chain, a tensor of the wrong shape or dtype.
core::Value checked_network(const core::Value& v);

}  // namespace quvenor::model
