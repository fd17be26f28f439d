// The figures that shape a priming run, worked out from the capacity measurement of the training
// table and from the results of the training loop. Plain arithmetic in float64, evaluated in the
// order written here, so that every threshold lands where the formulas put it.
#pragma once

#include <cstdint>
#include <span>

namespace quvenor::priming {

// The optimiser and plateau-schedule settings for an overfit risk in percent (at most 100.0).
struct OptimiserSettings {
    bool adam = true;            // Adam below a risk of 101.0, plain SGD from there
    double lr = 0.0;             // max((1 - risk / 100) x 0.1, 0.001)
    double factor = 0.0;         // max(risk / 100 x 0.9, 0.1)
    std::int64_t patience = 0;   // max(int(risk / 10), 2)
};
OptimiserSettings optimiser_settings(double risk);

// The label entropy in bits: -1.0 x the left-to-right sum of share x (ln share / ln 2).
double entropy(std::span<const double> classbalance);

// The early-stopping patience: max(int(20 H / (ln C / ln 2)), 5 C). A single class leaves nothing
// to divide by: ZeroDivisionError ("float division by zero"); a quotient that is not finite is
// Python's ValueError or OverflowError of int().
std::int64_t early_stopping_patience(double H, std::int64_t n_classes);

// The training loop's epoch limit: int((max_epochs x C) x ln C); 50 epochs give 69 for two
// classes, 164 for three.
std::int64_t epoch_limit(std::int64_t max_epochs, std::int64_t n_classes);

// The first position of the smallest share, and the largest share (the best guess's accuracy).
std::int64_t minority_class(std::span<const double> classbalance);
double best_guess(std::span<const double> classbalance);

// Whether both data tensors are kept on the compute device: rows x cols + cols x width x factor
// below 20000000, on exact integers (`cols` counts the class column, `width` is the first layer's
// output count). Priming and its time estimate weigh the weights by 66, the rigor estimate by 33.
bool data_fits_device(std::int64_t rows, std::int64_t cols, std::int64_t width, std::int64_t factor = 66);

// The restart test of the fifth epoch: restarts are left, it is epoch 4, and the training accuracy
// is below best_guess + 0.1 x (1 - best_guess).
bool restart_wanted(std::int64_t num_restarts, std::int64_t epoch, double epoch_acc, double best_guess);

// The capacity that the trained network uses, judged by its accuracies on `train_rows` training
// rows: 1 when the validation figure reaches the training figure, else the correctly predicted
// training rows divided by the generalisation 1 / (1 - val / train), rounded up. A NaN figure is
// Python's ValueError "cannot convert float NaN to integer".
std::int64_t accuracy_capacity(double train_accuracy, double val_accuracy, std::int64_t train_rows);

}  // namespace quvenor::priming
