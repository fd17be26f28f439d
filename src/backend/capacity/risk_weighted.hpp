// The risk-weighted projection: every attribute weighted by one minus its own decision-tree
// overfit risk, the rows projected onto the weighted sum, and that one column measured.
#pragma once

#include <cstdint>

#include "core/csv.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

struct RiskWeightedMeasurement {
    std::int64_t RWDT_MEC = 0;  // changes of the projection
    double RWDT_Risk = 0.0;     // its risk_clustering, percent
    double RWDT_Gen = 0.0;      // its G_clustering
    double RWDT_acc = 0.0;      // its accuracy
};

// m + 1 plain engine runs (one per attribute, several at a time, then the projection) on
// copies of the columns, so `arr` is never written. Weights are (100 - risk) / 100, not clipped; weighted energies are summed left
// to right.
RiskWeightedMeasurement RWDT_measure(const Table& arr, int numclasses);

}  // namespace quvenor::capacity
