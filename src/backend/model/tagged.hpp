// Kinds that a Value lacks (arrays, networks, projections) are dicts whose single key names the
// kind: {"__ndarray__": {...}}. These helpers read that outline; each kind's view checks the rest.
#pragma once

#include <string_view>

#include "core/value.hpp"

namespace quvenor::model::tagged {

// The single key of a one-key dict when it is a text, else empty.
std::string_view single_key(const core::Value& v);

// The body of `v` when `v` is a one-key dict keyed `tag`, else nullptr.
const core::Value* body(const core::Value& v, std::string_view tag);

}  // namespace quvenor::model::tagged
