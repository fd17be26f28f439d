// Small formulas that several measurements share, each evaluated exactly as written.
#pragma once

#include <cmath>

#include "core/pytext.hpp"

namespace quvenor::capacity {

// The base-2 logarithm as ln(x) / ln(2), which can land a hair above an exact power of two
// (2^29 gives 29.000000000000004); the measurements round it up and depend on that.
inline double log_base2(double x) { return std::log(x) / std::log(2.0); }

// The forest's overfit risk in percent, 2 decimals: 100.0 when neither forest was measured
// (both generalisations -1).
inline double forest_risk(double RF_random_gen, double RF_gen) {
    return core::py::round((RF_random_gen / RF_gen) * 100.0, 2);
}

}  // namespace quvenor::capacity
