// Scoring of an energy-threshold classifier from the values its builder stores in the model state,
// so that a rigorous build can measure the classifier's validation accuracy without running the
// classifier file. The labels are those the classifier file gives for the same rows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/csv.hpp"

namespace quvenor::rigor {

// One label per row of `rows` (attribute columns only), as doubles. A row's energy is the sum of
// its values in long double; i = (number of cuts strictly below the energy) - 1. A row with
// i >= 0 lies inside interval i and gets (i + start_label) mod 2 with two classes, else
// leaf_labels[i]; every other row gets default_label. With more than two classes and no label for
// every interval, an IndexError.
std::vector<double> dt_classify(const core::csv::Table& rows, const std::vector<double>& energy_thresholds,
                                std::int64_t start_label, double default_label, std::int64_t n_classes,
                                const std::optional<std::vector<double>>& leaf_labels);

}  // namespace quvenor::rigor
