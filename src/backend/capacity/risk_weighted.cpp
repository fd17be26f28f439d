#include "backend/capacity/risk_weighted.hpp"

#include <exception>
#include <vector>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/learners/parallel.hpp"
#include "core/errors.hpp"

namespace quvenor::capacity {

namespace {

// Fills `out` as a two-column table: value(r) for each row r, then the label column of `arr`.
// One table serves every projection, so its memory is touched once.
template <typename Value>
void with_labels(Table& out, const Table& arr, Value value) {
    out.rows = arr.rows;
    out.cols = 2;
    out.data.resize(2 * arr.rows);
    for (std::size_t r = 0; r < arr.rows; ++r) {
        out.data[2 * r] = value(r);
        out.data[2 * r + 1] = arr.data[r * arr.cols + arr.cols - 1];
    }
}

}  // namespace

RiskWeightedMeasurement RWDT_measure(const Table& arr, int numclasses) {
    if (arr.cols == 0) throw core::ValueError("the table has no label column");
    const std::size_t attributes = arr.cols - 1;
    // The engine on each attribute column alone, as multiclasscapreq_np_fast measures a table of
    // that column and the labels: the columns are independent, so they are measured on several
    // threads, and then their log records are written, the generator reseeded and the first
    // failing column's error raised in column order, as one call after another would.
    std::vector<double> weights(attributes);
    if (attributes > 0) {
        const ClassLabels labels = class_labels(arr, numclasses);
        std::vector<std::exception_ptr> failures(attributes);
        learners::parallel_for(attributes, 0, [&](std::size_t c) {
            try {
                const auto energies = project(arr, std::vector{static_cast<std::int64_t>(c)});
                weights[c] = (100.0 - measure_energies(energies, labels.index, 1, numclasses).risk_clustering) / 100.0;
            } catch (...) {
                failures[c] = std::current_exception();
            }
        });
        for (std::size_t c = 0; c < attributes; ++c) {
            begin_exact_part(labels.renumbered);
            if (failures[c]) std::rethrow_exception(failures[c]);
        }
    }
    // Each row's energy weighted by its columns' weights, measured as the one attribute.
    Table single;
    std::vector<double> weighted_energy(arr.rows, 0.0);
    for (std::size_t r = 0; r < arr.rows; ++r) {
        double energy = 0.0;
        for (std::size_t c = 0; c < attributes; ++c) energy += weights[c] * arr.data[r * arr.cols + c];
        weighted_energy[r] = energy;
    }
    with_labels(single, arr, [&](std::size_t r) { return weighted_energy[r]; });
    const CapacityResult r = multiclasscapreq_np_fast(single, numclasses);
    return {r.changes, r.risk_clustering, r.G_clustering, r.accuracy};
}

}  // namespace quvenor::capacity
