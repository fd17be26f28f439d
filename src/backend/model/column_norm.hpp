// Integer codes for the values of a column, from a value-to-code mapping that grows as new values
// turn up.
#pragma once

#include <span>
#include <vector>

#include "core/value.hpp"

namespace quvenor::model {

// The code of each of `values` (row-major order) in `mapping`, a dict from numbers to codes whose
// keys match by numeric value (3 and 3.0 are one key). A value the mapping lacks is added first,
// as a float key, with the code int(largest code) + 1, codes added in this call included; a NaN
// never matches a key, so each one gets a code of its own. A value met while the mapping is empty
// is a ValueError ("max() arg is an empty sequence"); a largest code of NaN or an infinity cannot
// be made an integer (ValueError, OverflowError).
std::vector<double> column_norm(std::span<const double> values, core::Value& mapping);

}  // namespace quvenor::model
