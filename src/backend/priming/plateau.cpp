/*
 * Reads and lowers learning rates directly in the optimiser's parameter groups, driven by a count
 * of steps without improvement.
 */
#include "backend/priming/plateau.hpp"

#include <algorithm>
#include <limits>

#include "core/errors.hpp"

namespace quvenor::priming {

namespace {

constexpr double THRESHOLD = 1e-4;  // relative improvement that counts
constexpr double MIN_LR = 0.0;
constexpr double EPS = 1e-8;        // smallest change of a rate that is made

}  // namespace

std::optional<double> get_lr(const torch::optim::Optimizer& optimizer) {
    const auto& groups = optimizer.param_groups();
    if (groups.empty()) return std::nullopt;
    return groups.front().options().get_lr();
}

ReduceLROnPlateau::ReduceLROnPlateau(torch::optim::Optimizer& optimizer, Options options)
    : optimizer_(optimizer), options_(options), best_(std::numeric_limits<double>::infinity()) {
    if (options.factor >= 1.0) throw core::ValueError("Factor should be < 1.0.");
}

void ReduceLROnPlateau::step(double metric) {
    // The best starts at infinity, so the first finite value always improves on it. After a best
    // of 1.0, only a value below 0.9999 counts.
    if (metric < best_ * (1.0 - THRESHOLD)) {
        best_ = metric;
        num_bad_epochs_ = 0;
    } else {
        num_bad_epochs_ += 1;
    }
    // With a patience of 10, the eleventh bad step in a row triggers the reduction.
    if (num_bad_epochs_ > options_.patience) {
        reduce_lr();
        num_bad_epochs_ = 0;
    }
}

void ReduceLROnPlateau::reduce_lr() {
    for (auto& group : optimizer_.param_groups()) {
        const double old_lr = group.options().get_lr();
        const double new_lr = std::max(old_lr * options_.factor, MIN_LR);
        // At factor 0.1, a rate of 1e-8 would change by 9e-9 and so stays.
        if (old_lr - new_lr > EPS) group.options().set_lr(new_lr);
    }
}

}  // namespace quvenor::priming
