// What the empirical capacity measurements need of a learner: fit on labelled rows, predict
// labels. Failures while fitting or predicting are ValueErrors, which the measurements answer
// by rescaling the data once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Core>

namespace quvenor::capacity::learners {

// Attribute rows, row-major.
using Features = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// Attribute rows that the learners read in place: row-major rows whose starts may lie further
// apart than their length, as in a table whose rows also hold the label. A Features matrix
// binds to a view as it is.
using FeaturesMap = Eigen::Map<const Features, 0, Eigen::OuterStride<>>;
using FeaturesView = Eigen::Ref<const Features, 0, Eigen::OuterStride<>>;

class Classifier {
public:
    virtual ~Classifier() = default;
    // Learns from `X` and one label per row; the labels seen become the classes it predicts.
    virtual void fit(const FeaturesView& X, std::span<const double> y) = 0;
    // Learns from the rows of `X` at `rows`, in that order, as from a table of those rows, and
    // one label per entry of `rows`. By default on a copy of those rows; a learner that reads
    // its rows in place takes them from `X`.
    virtual void fit_rows(const FeaturesView& X, std::span<const std::size_t> rows, std::span<const double> y);
    // One predicted label per row of `X`; an empty `X` is a ValueError.
    virtual std::vector<double> predict(const FeaturesView& X) const = 0;
};

// The classes of a label vector: sorted distinct values, and the class index of every label.
struct ClassIndex {
    std::vector<double> classes;
    std::vector<int> index;
};
ClassIndex index_classes(std::span<const double> y);

// The ValueErrors of input checks, in the words of the reference learners.
void check_samples(const FeaturesView& X);  // at least one row and one column
void check_samples(Eigen::Index rows, Eigen::Index cols);
void check_finite_labels(std::span<const double> y);

}  // namespace quvenor::capacity::learners
