// The capacity engine: the memory-equivalent capacity a classifier needs for a labelled table,
// from the rows projected onto one energy axis, with the generalisation and overfit risk to
// expect for each model kind.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "backend/capacity/energy_sort.hpp"
#include "core/csv.hpp"
#include "core/large_buffer.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

class LaterNetwork;
struct NetworkMeasurement;

struct CapacityOptions {
    // Attribute columns summed into a row's energy, left to right; all of them when absent.
    std::optional<std::vector<std::int64_t>> collist = {};
    bool RWDT = false;              // adds the risk-weighted projection (27-29, 37)
    bool post_training_NN = false;  // adds the trained perceptron network (30, 31, 36)
    bool measure_RF = false;        // adds the extremely randomised forest (23-25, 35)
    // With the network and the forest: the network is left running in `later` (which keeps the
    // table) instead of being waited for, and its fields stay unmeasured; add_network fills them.
    LaterNetwork* later = nullptr;
};

// The trained perceptron network's fields (30, 31, 36) of `r`.
void add_network(CapacityResult& r, NetworkMeasurement measured);

// The whole measurement of `arr` (label in the last column). Renumbers the caller's labels in
// place to 0..numclasses-1 when they are not already those values, reseeds the process-wide
// generator with 0, then runs the optional measurements in the order network, forest,
// risk-weighted (the forests and then the risk-weighted trees beside the network, on a thread of
// their own, with the records, generator and failures of that order). Fails without touching the
// table when it has no rows, a NaN energy or label, a number of distinct labels other than
// `numclasses`, a single class ("math domain error"), or a `collist` index outside the attribute
// columns (IndexError).
CapacityResult multiclasscapreq_np_fast(Table& arr, int numclasses,
                                        const CapacityOptions& options = {});

// The row energies: the `collist` columns of each row summed left to right (all attribute
// columns when absent). An index outside 0..cols-2 is an IndexError.
std::vector<double> project(const Table& arr,
                            const std::optional<std::vector<std::int64_t>>& collist);
// project(arr, {first + j}) into out[j], for the out.size() attribute columns from `first` on,
// in one pass over the rows on several threads; out[j] is resized to the rows and keeps its
// memory from call to call. Columns outside 0..cols-2 are an IndexError.
void project_each(const Table& arr, std::size_t first, std::span<core::LargeVector<double>> out);

// The class index of every row: the label itself when the labels already read
// 0..numclasses-1, otherwise its position among the sorted distinct labels (`renumbered`).
// Nothing is written. A NaN label is a ValueError, more distinct labels than classes an
// IndexError.
struct ClassLabels {
    core::LargeVector<std::int32_t> index;
    bool renumbered = false;
};
ClassLabels class_labels(const Table& arr, int numclasses);

// The exact part of the measurement on a ready projection: `labels` are class indices
// 0..numclasses-1, one per energy, and every class must occur. Optional positions keep their
// not-measured values. Logs nothing, draws no random numbers and writes nothing shared, so
// callers may run it on several threads at once. `threads`: how many threads its sort may run
// on, 0 for one per processor; the result is the same. Time O(n log n), extra memory O(n + k).
CapacityResult measure_energies(std::span<const double> energies,
                                std::span<const std::int32_t> labels, std::int64_t numfeats,
                                int numclasses, unsigned threads = 1);
// The same with the caller's buffer for the rows in energy order, which keeps its memory from
// call to call.
CapacityResult measure_energies(std::span<const double> energies,
                                std::span<const std::int32_t> labels, std::int64_t numfeats,
                                int numclasses, core::LargeVector<KeyedLabel>& sorted, unsigned threads = 1);

// What multiclasscapreq_np_fast does between reading the labels and measure_energies: the
// remapping record when the labels were `renumbered`, the reseeding of the process-wide
// generator with 0 and the two progress records. For callers that measure projections
// themselves, in the order the engine's calls would.
void begin_exact_part(bool renumbered);

// multiclasscapreq_np_fast(t, numclasses) of the table t whose row i is row rows[i] of `arr`
// with labels[i] as its label, without a copy of those rows, in two halves: measure_rows does
// the work, logs nothing and touches nothing shared, so several may run at once; finish, called
// in the order the engine's calls would be made, writes the records, reseeds the generator and
// returns the result or raises the failure, each where the engine's call would.
struct RowsMeasurement {
    CapacityResult result;
    bool renumbered = false;
    bool reached_records = false;  // the failure, if any, came after the records
    std::exception_ptr failure;
};
RowsMeasurement measure_rows(const Table& arr, std::span<const std::size_t> rows, std::span<const double> labels,
                             int numclasses);
// measure_rows of rows projected beforehand: their energies, labels and the table's attribute
// count.
RowsMeasurement measure_projected(std::span<const double> energies, std::span<const double> labels,
                                  std::int64_t numfeats, int numclasses);
CapacityResult finish(RowsMeasurement& m);

}  // namespace quvenor::capacity
