// Thermal perceptron units, the building blocks of the autosizing networks: `Perceptron` for two
// classes and `MultiPerceptron` for more. A unit holds its weights bias first (for a constant
// input 1 in front of the attributes), predicts from the weighted sum, and learns in shuffled
// passes with a step that shrinks exponentially with the size of the current sum, at the
// temperature 1.5.
//
// Weights are held as doubles together with the element type the unit keeps them in: the
// starting weights are float32 draws; the values shown in the network file follow the unit's
// element type (see each class).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <Eigen/Core>

#include "backend/model/ndarray.hpp"
#include "core/csv.hpp"

namespace quvenor::autosizing {

// A labelled table: the attributes first, the class identifier in the last column.
using Table = core::csv::Table;
using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class AutoSizingNN;
class AutoSizingNNMulti;

// The keyword arguments of a unit's training. Only `verbose` (binary units) and `bias_class` have
// an effect; the others are what the growth hands the output unit and are never read.
struct TrainOptions {
    bool verbose = false;
    bool is_output = false;
    const void* NN = nullptr;
    const Table* trans_val_arr = nullptr;
    const Table* trans_train_arr = nullptr;
    bool stop_cond = false;
    std::int64_t bias_class = -1;  // -1: every class changes weights
};

struct TrainResult {
    Table unlearned;  // the rows the last pass got wrong; no rows when there were none
    bool stop;        // true exactly when the last pass got no row wrong
};

// Permutes the rows of `table` in place with the process-wide generator, drawing what numpy's
// shuffle of a two-dimensional array draws.
void shuffle_rows(Table& table);

// The table's rows without repeats (rows equal in every value appear once), in ascending order.
Table distinct_rows(const Table& rows);

class Perceptron {
public:
    // Weights drawn by Xavier uniform initialisation from the tensor library's generator.
    explicit Perceptron(std::size_t input_dimensionality);

    Eigen::VectorXd weights;  // d + 1 values, the bias weight first
    // Float32 until the first weight change, which computes the new vector in double.
    model::DType dtype = model::DType::Float32;

    std::size_t input_dimensionality() const { return static_cast<std::size_t>(weights.size()) - 1; }

    // Every weight, the bias included, is exactly 0.
    bool is_Dead() const;
    // Class 1 when the weighted sum over (1, x) is at least 0. A vector of another length is
    // numpy's ValueError.
    bool forward(std::span<const double> x) const;
    // Passes over the shuffled table until one gets no row wrong or, after a pass, more than
    // `max_tries` rows have been presented. Missed rows come back in the order the last pass met
    // them; equal rows that are both missed appear twice. Rows labelled neither 0 nor 1 are presented but never
    // missed; with a `bias_class`, rows of other classes are skipped altogether.
    TrainResult train(Table& data_arr, double max_tries, const TrainOptions& options = {});
    // The share of rows whose prediction equals the label. No rows: ZeroDivisionError.
    double validate(const Table& data_arr) const;

    double score(const double* x) const;  // the weighted sum over (1, x) in double
};

class MultiPerceptron {
public:
    // Weights drawn by Xavier uniform initialisation from the tensor library's generator.
    MultiPerceptron(std::int64_t n_classes, std::size_t input_dimensionality);

    double T = 1.5;
    std::int64_t n_classes;
    RowMatrix weights;  // n_classes rows of d + 1 values, the bias weight first
    // Float32: every changed row is computed in double and rounded back to float. The growth's
    // zero start replaces the matrix by float64 zeros.
    model::DType dtype = model::DType::Float32;

    std::size_t input_dimensionality() const { return static_cast<std::size_t>(weights.cols()) - 1; }

    // Every attribute column averaged over the rows is exactly 0 (the bias column not counted).
    bool is_Dead() const;
    // The class of the largest weighted sum; the smallest class among equal largest sums.
    std::int64_t forward(std::span<const double> x) const;
    // Lowers the predicted class's row and raises the label's row, each by its own step factor
    // taken from the scores before either change. A label other than `bias_class` (when that is
    // not -1) changes nothing.
    void update(std::span<const double> input, std::int64_t prediction, double label, std::int64_t bias_class = -1);
    // Passes over the shuffled table until one gets no row wrong, does not raise the accuracy
    // above the best earlier pass, or, after a pass, more than `max_tries` rows have been
    // presented. The missed rows of the last pass come back without repeats. A table without rows
    // is a ZeroDivisionError.
    TrainResult train(Table& data_arr, double max_tries, const TrainOptions& options = {});
    // The share of rows whose prediction equals the label. No rows: ZeroDivisionError.
    double validate(const Table& data_arr) const;

private:
    std::int64_t predict(const double* x) const;
    void store_row(Eigen::Index row, const Eigen::RowVectorXd& values);
};

}  // namespace quvenor::autosizing
