// Integer codes for the values of a column from a value-to-code mapping: class values new to the
// mapping join it, attribute values new to it take the code of their place among its values.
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

// The code of each of `values` in an attribute column: the code of the largest key of `mapping`
// that is not above the value (its own code when the mapping holds it), 0 below every key, so a
// value first met after training keeps its place in the order of the training values; a NaN is
// above no key and takes the largest key's code. The mapping is left as it is; NaN keys take no
// part. Keys and codes that are not numbers are a TypeError.
std::vector<double> attribute_codes(std::span<const double> values, const core::Value& mapping);

}  // namespace quvenor::model
