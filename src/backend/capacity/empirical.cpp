/*
 * Prepares and scores the train-on-one-half, test-on-the-other measurements. A table is split by
 * row positions, its attribute columns are handed to a learner as a view, and the predictions for
 * both halves become scores, from which the capacity is computed. The last column holds the label
 * throughout, so rescaling rewrites the columns before it and leaves the label as it was.
 */
#include "backend/capacity/empirical.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "backend/capacity/labels.hpp"
#include "backend/capacity/learners/minmax_scaler.hpp"
#include "core/errors.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity {

namespace {

// The bound `c + 1 < part.cols` leaves out the label column and, unlike `part.cols - 1`, does not
// wrap around when there are no columns.
void set_attributes(Table& part, const learners::Features& values) {
    for (std::size_t r = 0; r < part.rows; ++r) {
        for (std::size_t c = 0; c + 1 < part.cols; ++c) {
            part.data[r * part.cols + c] = values(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
        }
    }
}

// Correct predictions and accuracy of one part.
std::pair<std::int64_t, double> part_score(std::span<const double> preds, std::span<const double> labels) {
    // The two tallies differ for fractional labels: with label 1.5, a prediction of 1 counts as
    // truncated but not exact, and 1.5 the reverse.
    std::int64_t truncated = 0, exact = 0;
    for (std::size_t r = 0; r < labels.size(); ++r) {
        truncated += preds[r] == std::trunc(labels[r]);
        exact += preds[r] == labels[r];
    }
    return {truncated, static_cast<double>(exact) / static_cast<double>(labels.size())};
}

}  // namespace

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> shuffled_split_rows(const Table& arr) {
    std::vector<std::size_t> order;
    {
        // Drawn before the split, which reseeds the generator; a later draw would give the same
        // order every time.
        const auto permutation = core::rng::global().permutation(arr.rows);
        order.assign(permutation.begin(), permutation.end());
    }
    return safe_class_split_rows(arr, order, 5);
}

std::pair<Table, Table> shuffled_split(const Table& arr) {
    const auto [train_rows, val_rows] = shuffled_split_rows(arr);
    return {take_rows(arr, train_rows), take_rows(arr, val_rows)};
}

learners::FeaturesMap attributes(const Table& arr) {
    const auto cols = arr.cols == 0 ? 0 : arr.cols - 1;
    // The stride is the full row width, so each step to the next row passes over the label.
    return learners::FeaturesMap(
        arr.data.data(), static_cast<Eigen::Index>(arr.rows), static_cast<Eigen::Index>(cols),
        Eigen::OuterStride<>(static_cast<Eigen::Index>(std::max<std::size_t>(arr.cols, 1))));
}

namespace {

void scale_parts(const learners::MinMaxScaler& scaler, Table& train, Table& val) {
    set_attributes(train, scaler.transform(attributes(train)));
    set_attributes(val, scaler.transform(attributes(val)));
}

}  // namespace

void rescale_parts(const Table& arr, Table& train, Table& val) {
    learners::MinMaxScaler scaler;
    scaler.fit(attributes(arr));
    scale_parts(scaler, train, val);
}

void rescale_parts(Table& train, Table& val) {
    learners::MinMaxScaler scaler;
    const learners::FeaturesView parts[] = {attributes(train), attributes(val)};
    // Fitting must come before scaling, which overwrites the values these views read.
    scaler.fit(parts);
    scale_parts(scaler, train, val);
}

Scores score(std::span<const double> train_preds, std::span<const double> train_labels,
             std::span<const double> val_preds, std::span<const double> val_labels) {
    Scores s;
    std::tie(s.train_n_correct, s.train_accuracy) = part_score(train_preds, train_labels);
    std::tie(s.val_n_correct, s.val_accuracy) = part_score(val_preds, val_labels);
    return s;
}

Scores score(std::span<const double> train_preds, const Table& train,
             std::span<const double> val_preds, const Table& val) {
    return score(train_preds, label_column(train), val_preds, label_column(val));
}

std::int64_t empirical_capacity(const Scores& scores) {
    if (scores.train_accuracy == 0.0) throw core::ZeroDivisionError("float division by zero");
    // With 40 hits, training accuracy 1.0 and validation accuracy 0.75, this is ceil(40 * 0.25) =
    // 10.
    const double mec = std::ceil(static_cast<double>(scores.train_n_correct) *
                                 (1.0 - scores.val_accuracy / scores.train_accuracy));
    // Validation accuracy equal to or above training accuracy gives zero or less, which is raised
    // to 1, so callers can divide by the result.
    return std::max(static_cast<std::int64_t>(mec), std::int64_t{1});
}

}  // namespace quvenor::capacity
