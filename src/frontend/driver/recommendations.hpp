// The driver's own advice, added to the data meter's notes.
#pragma once

#include <cstdint>

#include "core/value.hpp"

namespace quvenor::frontend::driver {

// When the data meter document `datameter` carries a non-empty `recommended` mapping, appends to
// its `recommendations.notes` the model advice, the -rank, -O and -balance advice its flags ask
// for, and the effort advice when `effort` is 1. A document without the keys this needs is a
// KeyError, a flag that is no text a TypeError.
void add_recommendations(core::Value& datameter, std::int64_t effort);

}  // namespace quvenor::frontend::driver
