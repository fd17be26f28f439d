// The preparation of a network build's tables, recorded in the model state so that a predictor
// can repeat it: rank codes for every column whose largest training value reaches 65536, then,
// when the table has more attributes than its capacity estimate per attribute, the
// principal-component projection of lowest network overfit risk. And the balancing of classes by
// undersampling.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "backend/autosizing/perceptron.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/model/pca.hpp"
#include "core/value.hpp"

namespace quvenor::autosizing {

// Columns whose largest training value is at least this get rank codes.
inline constexpr double RANK_THRESHOLD = 65536.0;

struct ColumnCodes {
    std::vector<double> codes;  // one per value, in row order
    core::Value mapping;        // a dict: each distinct value (a float) to its code, codes ascending
};

// Dense ranks of a column: the i-th smallest distinct value has code i; 0.0 and -0.0 are one
// value. A NaN has no rank: a ValueError.
ColumnCodes columnnorm(std::span<const double> column);

// Rank-codes the qualifying columns of `data_arr` in place (the class column included), records
// their indices and mappings in the state and writes the state file.
void normalize(Table& data_arr, model::OKTModel& oktstate);

// The principal axes of a table's attribute columns (every column but the last): one exact
// singular value decomposition of the rows centred on their means, each axis oriented so that the
// row score of largest magnitude on it is positive. The top k axes are what a fit of k
// components gives.
class PrincipalAxes {
public:
    explicit PrincipalAxes(const Table& arr);

    // The projection on the top `k` axes, without whitening, as the model state records it.
    model::PCA projection(std::size_t k) const;
    // The attribute columns of `arr` centred on the fitted means and projected on the top `k`
    // axes, followed by the class column of `arr`. A table of another width is a ValueError.
    Table project(const Table& arr, std::size_t k) const;

private:
    Eigen::RowVectorXd mean_;
    Eigen::MatrixXd components_;          // one row per axis, largest variance first
    Eigen::VectorXd explained_variance_;  // sigma^2 / (n - 1) per axis
};

struct Preprocessed {
    Table train_tensor;       // the chosen projected table, else the coded training table
    Table val_tensor;         // coded with the training mappings, projected when train_tensor is
    model::OKTModel& okt;     // the state passed in: codes recorded (and saved), projection recorded
    double preprocess_time_elapsed;  // seconds from the coding to the validation projection
    std::int64_t m;           // capacity estimate of the training table per attribute, truncated
    bool do_pca;              // a projection was chosen
};

// The number of distinct class values of the last column, each truncated toward zero as Python's
// int() does (a NaN is a ValueError, an infinity an OverflowError): the class count of a table
// before its preparation.
std::int64_t count_classes(const Table& arr);

// The whole preparation. The first capacity measurement of `train_tensor` may renumber its class
// column; `n_classes` is the capacity engine's class count. The state file is written once, with
// the codes; a chosen projection is recorded in `okt` but not saved.
Preprocessed preprocess(Table train_tensor, Table val_tensor, model::OKTModel& okt, std::int64_t n_classes);

// Undersamples every class 0..n_classes-1 to the row count of the smallest, rows of each larger
// class picked by one permutation each (in class order), then shuffles the result by one more.
// When all classes have equal counts the table comes back unchanged and nothing is drawn; rows
// of other labels are dropped when balancing happens.
Table balance(Table arr, std::int64_t n_classes);

}  // namespace quvenor::autosizing
