// A perceptron network classifier with the reference learner's defaults: one hidden layer of
// ReLU units, a logistic output for two classes and a softmax for more, log-loss with an L2
// penalty of 1e-4, Adam (learning rate 0.001, betas 0.9 and 0.999, epsilon 1e-8) on shuffled
// batches of min(32, rows), at most 200 epochs, and the early stop after more than 10 epochs in
// a row whose training loss does not improve on the best by 1e-4. Weights start Glorot-uniform.
// One private generator, seeded with 0 at every fit, draws the weights and the shuffles.
#pragma once

#include <cstdint>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"

namespace quvenor::capacity::learners {

// Whether this processor's multiply is several times slower on subnormal numbers than on normal
// ones: a multiply-add loop over each, timed once per process.
bool subnormal_products_slow();

class MLPClassifier : public Classifier {
public:
    explicit MLPClassifier(std::int64_t hidden_units)
        : hidden_(hidden_units), shortcuts_(subnormal_products_slow()) {}

    // ValueErrors: no hidden unit, a value that is not finite, and weights that are no longer
    // finite after training (values too large for the network).
    void fit(const FeaturesView& X, std::span<const double> y) override;
    // Reads the rows in place.
    void fit_rows(const FeaturesView& X, std::span<const std::size_t> rows, std::span<const double> y) override;
    std::vector<double> predict(const FeaturesView& X) const override;

    // Epochs the last fit ran.
    int n_iter() const { return n_iter_; }

    // The trained parameters: hidden weights row by row, hidden biases, output weights row by
    // row, output biases.
    std::vector<double> parameters() const;

    // Training takes exact shortcuts around arithmetic on subnormal numbers where the processor
    // takes a slow path for it (a hundred times the cost of normal numbers on some); without them
    // it computes every term. The weights are the same either way.
    void set_subnormal_shortcuts(bool on) { shortcuts_ = on; }

private:
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

    // Output activations (probabilities) of the rows of `X` into `prob`, the hidden ones into `act`.
    void forward(const FeaturesView& X, Matrix& act, Matrix& prob) const;

    std::int64_t hidden_;
    std::vector<double> classes_;
    Matrix w_hidden_, w_out_;
    Eigen::RowVectorXd b_hidden_, b_out_;
    int n_iter_ = 0;
    bool shortcuts_;
};

}  // namespace quvenor::capacity::learners
