#include "backend/capacity/risk_weighted.hpp"

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "backend/capacity/engine.hpp"
#include "core/errors.hpp"
#include "core/parallel.hpp"

namespace quvenor::capacity {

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
        // A group of columns, one per processor, is read from the table in one pass, then each
        // column of the group measured on a thread of its own; the buffers serve every group,
        // and a last group of fewer columns shares the processors among their sorts.
        const unsigned processors = core::processors();
        std::vector<core::LargeVector<double>> energies(std::min<std::size_t>(processors, attributes));
        std::vector<core::LargeVector<KeyedLabel>> sorted(energies.size());
        for (std::size_t first = 0; first < attributes; first += energies.size()) {
            const std::span group(energies.data(), std::min(energies.size(), attributes - first));
            project_each(arr, first, group);
            const auto threads = static_cast<unsigned>(std::max<std::size_t>(processors / group.size(), 1));
            core::parallel_for(group.size(), 0, [&](std::size_t j) {
                try {
                    const double risk =
                        measure_energies(group[j], labels.index, 1, numclasses, sorted[j], threads).risk_clustering;
                    weights[first + j] = (100.0 - risk) / 100.0;
                } catch (...) {
                    failures[first + j] = std::current_exception();
                }
            });
        }
        for (std::size_t c = 0; c < attributes; ++c) {
            begin_exact_part(labels.renumbered);
            if (failures[c]) std::rethrow_exception(failures[c]);
        }
    }
    // Each row's energy weighted by its columns' weights, measured as the one attribute: a table
    // of that energy and the label column, filled a block of rows per thread.
    Table single;
    single.rows = arr.rows;
    single.cols = 2;
    single.data.resize(2 * arr.rows);
    core::parallel_ranges(arr.rows, std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            const double* row = arr.data.data() + r * arr.cols;
            double energy = 0.0;
            for (std::size_t c = 0; c < attributes; ++c) energy += weights[c] * row[c];
            single.data[2 * r] = energy;
            single.data[2 * r + 1] = row[arr.cols - 1];
        }
    });
    const CapacityResult r = multiclasscapreq_np_fast(single, numclasses);
    return {r.changes, r.risk_clustering, r.G_clustering, r.accuracy};
}

}  // namespace quvenor::capacity
