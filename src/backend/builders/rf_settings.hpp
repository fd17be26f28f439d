// The boosted-tree build's settings from two measured capacities, and its attribute ranking.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/csv.hpp"
#include "core/value.hpp"

namespace quvenor::builders {

// Forest capacities of the training table and of a random table of the same class balance.
struct Capacities {
    double MEC = 1;
    double MEC_rf_random_data = 1;
};

// Measures both, in this order, drawing from the process-wide generator.
using CapacityMeasure = std::function<Capacities(const core::csv::Table& trainarr, std::span<const double> classbalance)>;
Capacities measure_capacities(const core::csv::Table& trainarr, std::span<const double> classbalance);

struct RFSettings {
    double RF_risk = 0;  // overfit risk in percent, two decimals
    std::int64_t n_estimators = 0;
    std::int64_t max_depth = 2;
    double learning_rate = 1.0;
    int n_early_stopping_rounds = 10;
};

// From the training rows r, the class count and the capacities.
RFSettings rf_settings(std::size_t r, std::int64_t n_classes, const Capacities& capacities);

// The share of each class identifier 0 .. largest among the labels (each truncated to int32).
std::vector<double> class_balance(std::span<const double> labels);

// Attribute name to its share of the total gain: the booster's listing sorted stably by gain,
// reversed; keys are the names with every "f" removed. No listing gives the empty mapping.
core::Value importance_ranking(const std::vector<std::pair<std::string, double>>& gains);

}  // namespace quvenor::builders
