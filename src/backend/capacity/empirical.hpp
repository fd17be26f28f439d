// The steps the trained-model measurements share: the shuffled and split table, learner inputs,
// the rescaling fallback, the scores of both halves and the capacity they imply.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"
#include "core/csv.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

// The table's rows in the order of one permutation drawn from the process-wide generator.
Table shuffled_rows(const Table& arr);

// All columns but the last, as learner input.
learners::Features attributes(const Table& arr);

// Fits a min-max scaler on the attribute columns of `shuffled` and replaces the attribute
// columns of both parts by their scaled values.
void rescale_parts(const Table& shuffled, Table& train, Table& val);

struct Scores {
    std::int64_t train_n_correct = 0;  // predictions equal to the label truncated to an integer
    std::int64_t val_n_correct = 0;
    double train_accuracy = 0.0;  // share of predictions equal to the label
    double val_accuracy = 0.0;
};
Scores score(std::span<const double> train_preds, const Table& train,
             std::span<const double> val_preds, const Table& val);

// max(ceil(train_n_correct * (1 - val_accuracy / train_accuracy)), 1); a training accuracy of
// 0 is a ZeroDivisionError.
std::int64_t empirical_capacity(const Scores& scores);

}  // namespace quvenor::capacity
