// The steps the trained-model measurements share: the shuffled and split table, learner inputs,
// the rescaling fallback, the scores of both halves and the capacity they imply.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"
#include "core/csv.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

// safe_class_split(shuffled, 5) of the table's rows shuffled by one permutation drawn from the
// process-wide generator: (training part, validation part), taken from `arr` directly, without
// a shuffled copy of the table.
std::pair<Table, Table> shuffled_split(const Table& arr);
// The same split as the positions in `arr` of the rows of each part; nothing is copied. Every
// split of a table leaves the generator in one state, whatever state it started from: the
// split reseeds it before its per-class shuffles.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> shuffled_split_rows(const Table& arr);

// All columns but the last, as learner input: a view of the table, valid while it lives.
learners::FeaturesMap attributes(const Table& arr);

// Fits a min-max scaler on the attribute columns of all rows of `arr` and replaces the
// attribute columns of both parts by their scaled values. The scaler keeps each column's
// minimum and maximum only, so the order of the rows makes no difference.
void rescale_parts(const Table& arr, Table& train, Table& val);
// The same with the scaler fitted on the rows of both parts: the scaler of the table they were
// split from when every row went into one of them.
void rescale_parts(Table& train, Table& val);

struct Scores {
    std::int64_t train_n_correct = 0;  // predictions equal to the label truncated to an integer
    std::int64_t val_n_correct = 0;
    double train_accuracy = 0.0;  // share of predictions equal to the label
    double val_accuracy = 0.0;
};
Scores score(std::span<const double> train_preds, std::span<const double> train_labels,
             std::span<const double> val_preds, std::span<const double> val_labels);
Scores score(std::span<const double> train_preds, const Table& train,
             std::span<const double> val_preds, const Table& val);

// max(ceil(train_n_correct * (1 - val_accuracy / train_accuracy)), 1); a training accuracy of
// 0 is a ZeroDivisionError.
std::int64_t empirical_capacity(const Scores& scores);

}  // namespace quvenor::capacity
