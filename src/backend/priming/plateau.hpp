// Learning rates of a torch optimiser: the rate of its first parameter group, and the schedule that
// lowers every group's rate once a minimised quantity stops falling (the plateau schedule that
// the priming loop and the time estimators step with their epoch loss).
#pragma once

#include <cstdint>
#include <optional>

#include <torch/optim/optimizer.h>

namespace quvenor::priming {

// The learning rate of the optimiser's first parameter group, as it holds it now; none without
// a group.
std::optional<double> get_lr(const torch::optim::Optimizer& optimizer);

// Reduce-on-plateau in mode "min" with torch's defaults: an improvement is a value below
// best x (1 - 1e-4), no cooldown, a lowest rate of 0, and changes of 1e-8 or less are skipped.
class ReduceLROnPlateau {
public:
    struct Options {
        double factor = 0.1;         // each reduction multiplies the rate by this
        std::int64_t patience = 10;  // steps without improvement tolerated before a reduction
    };

    // A factor of 1.0 or more is a ValueError ("Factor should be < 1.0."). The optimiser must
    // outlive the schedule.
    explicit ReduceLROnPlateau(torch::optim::Optimizer& optimizer, Options options);

    // One observation of the quantity. A value that is not below best x (1 - 1e-4), NaN
    // included, counts as a bad step; once more than `patience` bad steps have run in a row,
    // every group's rate becomes max(rate x factor, 0) where that changes it by more than 1e-8,
    // and the count starts again. Writes nothing.
    void step(double metric);

    double best() const { return best_; }
    std::int64_t num_bad_epochs() const { return num_bad_epochs_; }

private:
    void reduce_lr();

    torch::optim::Optimizer& optimizer_;
    Options options_;
    double best_;
    std::int64_t num_bad_epochs_ = 0;
};

}  // namespace quvenor::priming
