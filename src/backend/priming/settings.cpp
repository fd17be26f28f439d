/*
 * Turns the risk, class shares and accuracies of a run into its learning rate, patience, epoch
 * limit and restart decision, and into the capacity the network uses. The functions keep no state
 * and can be called in any order. Floats become integers through int_of, which raises Python's
 * errors where a plain cast would be undefined.
 */
#include "backend/priming/settings.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"

namespace quvenor::priming {

namespace {

// int(x) of a float: truncation toward zero, with Python's failures.
std::int64_t int_of(double x) {
    if (std::isnan(x)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw core::OverflowError("cannot convert float infinity to integer");
    const double whole = std::trunc(x);
    // 2^63 is exact as a double while the largest int64 is not, hence the exclusive upper bound.
    if (!(whole >= -0x1p63 && whole < 0x1p63)) throw core::OverflowError("int too large for a 64-bit integer");
    return static_cast<std::int64_t>(whole);
}

// math.ceil(x) of a float.
std::int64_t ceil_of(double x) {
    if (std::isnan(x)) throw core::ValueError("cannot convert float NaN to integer");
    return int_of(std::ceil(x));
}

// Kept as a quotient of natural logarithms: std::log2 can differ in the last bit and so move a
// truncated result.
double log2_of(double x) { return std::log(x) / std::log(2.0); }

}  // namespace

// A risk of 50 gives a rate of 0.05, a factor of 0.45 and a patience of 5. At 100 the rate would
// be 0, so its floor of 0.001 holds.
OptimiserSettings optimiser_settings(double risk) {
    OptimiserSettings settings;
    settings.adam = risk < 101.0;
    settings.lr = std::max((1 - risk / 100) * 0.1, 0.001);
    settings.factor = std::max(risk / 100 * 0.9, 0.1);
    settings.patience = std::max<std::int64_t>(int_of(risk / 10), 2);
    return settings;
}

// Two shares of 0.5 give 1.0 bit. Shares must be above zero, since 0 times minus infinity is NaN.
double entropy(std::span<const double> classbalance) {
    double sum = 0.0;
    for (double share : classbalance) sum += share * log2_of(share);
    return -1.0 * sum;
}

// Entropy is at most log2 of the class count, which caps the first figure at 20; from four classes
// up, 5 x n_classes therefore decides.
std::int64_t early_stopping_patience(double H, std::int64_t n_classes) {
    const double bits = log2_of(static_cast<double>(n_classes));
    if (bits == 0.0) throw core::ZeroDivisionError("float division by zero");
    return std::max(int_of(20 * H / bits), 5 * n_classes);
}

// For one class ln 1 is 0 and so is the limit; the training loop tests it after a pass and still
// runs one epoch.
std::int64_t epoch_limit(std::int64_t max_epochs, std::int64_t n_classes) {
    return int_of(static_cast<double>(max_epochs * n_classes) * std::log(static_cast<double>(n_classes)));
}

std::int64_t minority_class(std::span<const double> classbalance) {
    if (classbalance.empty()) throw core::ValueError("attempt to get argmin of an empty sequence");
    return std::min_element(classbalance.begin(), classbalance.end()) - classbalance.begin();
}

double best_guess(std::span<const double> classbalance) {
    if (classbalance.empty()) throw core::ValueError("max() arg is an empty sequence");
    return *std::max_element(classbalance.begin(), classbalance.end());
}

bool data_fits_device(std::int64_t rows, std::int64_t cols, std::int64_t width, std::int64_t factor) {
    std::int64_t cells = 0, weights = 0, size = 0;
    // A product beyond 64 bits is far above the threshold, so overflow simply answers no.
    if (__builtin_mul_overflow(rows, cols, &cells) || __builtin_mul_overflow(cols, width, &weights) ||
        __builtin_mul_overflow(weights, factor, &weights) || __builtin_add_overflow(cells, weights, &size)) {
        return false;
    }
    return size < 20000000;
}

bool restart_wanted(std::int64_t num_restarts, std::int64_t epoch, double epoch_acc, double best_guess) {
    // A best guess of 0.6 asks for an accuracy of at least 0.64.
    const double min_improvement_no_restart = 0.1 * (1.0 - best_guess);
    return num_restarts > 0 && epoch == 4 && epoch_acc < best_guess + min_improvement_no_restart;
}

// With accuracies 0.75 and 0.5 on 10 rows, int(7.5) = 7 rows are correct, the gap is 1/3, the
// generalisation 3, and 7 / 3 = 2.33 rounds up to 3.
std::int64_t accuracy_capacity(double train_accuracy, double val_accuracy, std::int64_t train_rows) {
    const std::int64_t train_n_correct = int_of(train_accuracy * static_cast<double>(train_rows));
    double true_MEC = 1.0;
    // Written as a negation so that a NaN validation accuracy enters the branch and fails in
    // ceil_of instead of returning 1.
    if (!(val_accuracy >= train_accuracy)) {
        if (train_accuracy == 0.0) throw core::ZeroDivisionError("float division by zero");
        const double gap = 1.0 - (val_accuracy / train_accuracy);
        if (gap == 0.0) throw core::ZeroDivisionError("float division by zero");
        const double true_generalization = 1.0 / gap;
        true_MEC = static_cast<double>(train_n_correct) / true_generalization;
    }
    return ceil_of(true_MEC);
}

}  // namespace quvenor::priming
