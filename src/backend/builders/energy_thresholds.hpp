// The minimum-effort classifier's training: every row reduced to its energy (the sum of its
// attributes, or a weighted sum), the energy axis cut wherever the majority class of neighbouring
// energy groups changes, and the class of the lowest group as the default label.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backend/model/oktmodel.hpp"
#include "core/csv.hpp"

namespace quvenor::builders {

using Table = core::csv::Table;

// One cut of the energy axis and the class of the energies just above it.
struct Cut {
    double energy;
    std::int64_t label;
};

struct ThresholdResult {
    std::vector<Cut> thresholds;          // descending cuts, never empty
    std::optional<std::vector<double>> w;  // the weights of a weighted build
    Cut olditem;                           // energy and majority class of the lowest group
    std::int64_t n_correct = 0;            // rows whose class is their group's majority class
};

// The weights 1 / (rank + 2) of the d attribute columns: the ranks of `attribute_rank` (None:
// the columns in order; one entry: that rank for every column). A ranking of another length is a
// ValueError, a rank outside 0 .. d - 1 an IndexError.
std::vector<double> rank_weights(const core::Value& attribute_rank, std::size_t d);

// The energy of every row of the labelled table (attributes only), summed in numpy's order.
std::vector<double> row_energies(const Table& arr, const std::optional<std::vector<double>>& w);

// The cut table of `arr` (last column: class values, truncated toward zero where counted).
// `okt` supplies the attribute ranking when `w_zip` is set (a null state is an AttributeError).
// Reseeds the process-wide generator. A class outside 0 .. n_classes - 1 is an IndexError.
ThresholdResult compute_thresholds(const Table& arr, std::int64_t n_classes, const model::OKTModel* okt = nullptr,
                                   bool w_zip = false);

// A class value as the counting takes it: truncated toward zero, a ValueError for NaN or infinity.
std::int64_t class_of(double value);

}  // namespace quvenor::builders
