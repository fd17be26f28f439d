#include "backend/capacity/risk_weighted.hpp"

#include <vector>

#include "backend/capacity/engine.hpp"
#include "core/errors.hpp"

namespace quvenor::capacity {

namespace {

// A two-column table: `values`, then the label column of `arr`.
Table with_labels(const Table& arr, const std::vector<double>& values) {
    Table out;
    out.rows = arr.rows;
    out.cols = 2;
    out.data.resize(2 * arr.rows);
    for (std::size_t r = 0; r < arr.rows; ++r) {
        out.data[2 * r] = values[r];
        out.data[2 * r + 1] = arr.data[r * arr.cols + arr.cols - 1];
    }
    return out;
}

}  // namespace

RiskWeightedMeasurement RWDT_measure(const Table& arr, int numclasses) {
    if (arr.cols == 0) throw core::ValueError("the table has no label column");
    const std::size_t attributes = arr.cols - 1;
    std::vector<double> weights;
    std::vector<double> column(arr.rows);
    for (std::size_t c = 0; c < attributes; ++c) {
        for (std::size_t r = 0; r < arr.rows; ++r) column[r] = arr.data[r * arr.cols + c];
        Table single = with_labels(arr, column);
        weights.push_back((100.0 - multiclasscapreq_np_fast(single, numclasses).risk_clustering) / 100.0);
    }
    std::vector<double> weighted_energy(arr.rows, 0.0);
    for (std::size_t r = 0; r < arr.rows; ++r) {
        double energy = 0.0;
        for (std::size_t c = 0; c < attributes; ++c) energy += weights[c] * arr.data[r * arr.cols + c];
        weighted_energy[r] = energy;
    }
    Table projected = with_labels(arr, weighted_energy);
    const CapacityResult r = multiclasscapreq_np_fast(projected, numclasses);
    return {r.changes, r.risk_clustering, r.G_clustering, r.accuracy};
}

}  // namespace quvenor::capacity
