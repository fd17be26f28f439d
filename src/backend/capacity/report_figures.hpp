// What both data meter reports derive from the progression before they are written: the
// progression values, the verdict, the advice tests and the warnings they share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/capacity/progression.hpp"

namespace quvenor::capacity {

struct ReportFigures {
    const CapacityResult& whole;  // the last entry, measured on the whole table
    // Element 32 of every entry; empty when the progression holds placeholders
    // ("Dataset too small").
    std::optional<std::vector<std::int64_t>> progression = {};
    std::string data_sufficiency = {};
    double DT_test_acc = 0.0;  // accuracy * (1.0 - changes / ncorrect)
    bool dense = false;        // G_clustering below 1.05 times the guessing generalisation
    bool minority_advice = false;  // smallest share below 0.5 / k
    bool balance_advice = false;   // largest share above 1.5 / k
    bool imbalanced = false;       // some share farther than 0.2 / k from 1 / k
    std::size_t attributes_used = 0;  // forest importances above 1.0 / numfeats
    // The attribute-count, instance-count and sparse-class warnings that apply, in this order.
    std::vector<std::string> warnings = {};
};

// Fails when the last entry is not a measurement, or a leading entry is neither a measurement
// nor (in the small-table form) the placeholder 0.0.
ReportFigures report_figures(const std::vector<ProgressionEntry>& results);

inline const char* const IMBALANCE_NOTE =
    "Note: Classes are imbalanced. Collect more data to equalize class distribution.";
inline const char* const DATASET_TOO_SMALL = "Dataset too small";

}  // namespace quvenor::capacity
