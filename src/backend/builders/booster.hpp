// Gradient-boosted trees behind a small interface of our own: data matrices, a booster trained
// round by round with early stopping on the validation error, predictions limited to the first
// rounds, the text dump of the trees and the gain importance of the attributes. Only booster.cpp
// sees the library, which the engine boundary opens on first use (backend/engine/xgboost.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backend/builders/eval_log.hpp"

namespace quvenor::builders {

// A float32 data matrix with labels; attribute k is feature "f<k>" to the booster.
class DMatrix {
public:
    // `x`: rows x cols, row-major, converted to float32; NaN marks a missing value.
    DMatrix(const std::vector<double>& x, std::size_t rows, std::size_t cols, const std::vector<double>& labels);
    // The same from rows that start `stride` values apart (a table whose rows also hold the
    // label), read in place.
    DMatrix(const double* x, std::size_t rows, std::size_t cols, std::size_t stride, std::span<const double> labels);
    ~DMatrix();
    DMatrix(const DMatrix&) = delete;
    DMatrix& operator=(const DMatrix&) = delete;
    void* handle() const noexcept { return handle_; }
    std::size_t rows() const noexcept { return rows_; }

private:
    void* handle_ = nullptr;
    std::size_t rows_;
};

class Booster {
public:
    // A booster over the cache {dtrain, dval} with the parameters set in order.
    Booster(const DMatrix& dtrain, const DMatrix& dval, const std::vector<std::pair<std::string, std::string>>& params);
    ~Booster();
    Booster(const Booster&) = delete;
    Booster& operator=(const Booster&) = delete;

    void update_one_iter(int iteration, const DMatrix& dtrain);
    // The library's evaluation text of one round, e.g. "[0]\teval-merror:0.55000000000000004".
    std::string eval_one_iter(int iteration, const DMatrix& dmat, const std::string& name);
    // Class probabilities of the first `rounds` rounds, rows x classes, row-major.
    std::vector<float> predict(const DMatrix& dmat, std::int64_t rounds, std::size_t& columns);
    // "booster[i]:\n" followed by the text dump of tree i, for every tree.
    std::string dump_text();
    // The gain importance of the features used in splits, in the library's order.
    std::vector<std::pair<std::string, double>> gain_scores();

private:
    void* handle_ = nullptr;
};

// The records of one evaluation text: "[i]\tname:value\t..." gives (name, value) pairs.
std::vector<EvalRecord> parse_eval_text(const std::string& text);

struct FitResult {
    std::unique_ptr<DMatrix> dtrain;
    std::unique_ptr<DMatrix> dval;
    std::unique_ptr<Booster> booster;
    std::int64_t best_ntree_limit = 0;  // rounds up to and including the best
    int rounds_trained = 0;
};

// Trains a "multi:softprob" ensemble of at most n_estimators rounds, evaluating "merror" on the
// validation matrix "eval" after each round, logging it and stopping early. `x_*` are row-major
// attribute matrices of `cols` columns.
FitResult fit_xgb_model_standard(const std::vector<double>& x_train, const std::vector<double>& y_train,
                                 const std::vector<double>& x_val, const std::vector<double>& y_val, std::size_t cols,
                                 int n_early_stopping_rounds, std::int64_t n_estimators, std::int64_t max_depth,
                                 double learning_rate);
// The same on matrices made already; `y_train` are the labels of `dtrain`.
FitResult fit_xgb_model_standard(std::unique_ptr<DMatrix> dtrain, std::unique_ptr<DMatrix> dval,
                                 std::span<const double> y_train, int n_early_stopping_rounds,
                                 std::int64_t n_estimators, std::int64_t max_depth, double learning_rate);

// The parameter set of that training, in order, each value as Python's str() writes it.
std::vector<std::pair<std::string, std::string>> training_params(std::int64_t num_class, std::int64_t max_depth,
                                                                  double learning_rate);

}  // namespace quvenor::builders
