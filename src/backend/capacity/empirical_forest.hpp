// The empirical capacity of an extremely randomised forest: trained on half of every class,
// tested on the other half, the fall from training to validation accuracy read as bits. Its
// reference is the same measurement on random attributes with the table's class shares.
#pragma once

#include <cstdint>
#include <span>

#include "core/csv.hpp"
#include "core/value.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

struct ForestMeasurement {
    std::int64_t true_MEC = 1;  // bits, at least 1
    // true_generalization, train_n_correct, val_n_correct, train_accuracy, val_accuracy,
    // features_importance (a float64 array, one per attribute column), in this order.
    core::Value run_dict;
};

// Shuffles the rows (process-wide generator), splits every class in halves, fits the forest on
// one half and scores both. A failure of the first fit or prediction is answered once by
// min-max scaling both halves (from all shuffled rows) and trying again; a second failure
// propagates. The table is not changed. With `column_copies` the forest also holds its rows
// attribute by attribute for its large nodes (ExtraTreesClassifier::set_column_copies): the
// same result, sooner, for 4 bytes more a value of the table while the trees grow.
ForestMeasurement measure_for_RF(const Table& array, bool column_copies = false);
// The same on a table the measurement may take: unless a label is NaN, every row is in one
// half or the other, so the table is released once split and a rescaling is fitted on the
// halves (the same scaler).
ForestMeasurement measure_for_RF(Table&& array);

// A table of arr.rows rows and arr.cols + 1 columns: uniform values in [0, 1) drawn row by row
// from the process-wide generator, then one label per row drawn with the probabilities
// `classbalance` (zeros allowed; shares that do not sum to 1 are a ValueError).
Table generate_random_data_of_same_classbalance(const Table& arr, std::span<const double> classbalance);
// measure_for_RF(generate_random_data_of_same_classbalance(arr, classbalance)), the same draws
// and the same result, without the whole random table: each random row is drawn straight into
// the half its split puts it in.
ForestMeasurement measure_for_RF_of_random_data(const Table& arr, std::span<const double> classbalance,
                                                bool column_copies = false);

// A forest's capacity from a decision tree's: d * H(trunc(d + 2) - 1), H the harmonic number
// (0 below 1).
double RF_MEC_given_sk_DT_MEC(double sk_DT_MEC);

}  // namespace quvenor::capacity
