/*
 * Writes a double as a Python expression, with float() calls for nan and the infinities.
 */
#include <cmath>

#include "core/pytext.hpp"

namespace quvenor::core::py {

std::string float_source(double x) {
    if (std::isnan(x)) return "float('nan')";
    if (std::isinf(x)) return x > 0 ? "float('inf')" : "-float('inf')";
    return float_repr(x);
}

}  // namespace quvenor::core::py
