// The boosted-tree build on two loaded tables: settings from measured capacities, training with
// early stopping, accuracies, attribute ranking and tree tables, all stored in the model state.
#pragma once

#include <string>

#include "backend/builders/rf_settings.hpp"
#include "core/csv.hpp"

namespace quvenor::builders {

// Both tables end in their class column; one table may serve as both. The state beside
// `modelfile` is read and written only after training and evaluation succeeded.
void run_xgboost(const core::csv::Table& trainarr, const core::csv::Table& valarr, const std::string& modelfile,
                 const CapacityMeasure& measure = measure_capacities);

// The class column's index of the largest probability of each row (the first of equal ones).
std::vector<double> argmax_rows(const std::vector<float>& probabilities, std::size_t columns);

}  // namespace quvenor::builders
