// The per-round evaluation log of booster training, and the early-stopping rule that watches the
// validation error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quvenor::builders {

// One evaluation result: (name, value) or (name, mean, standard deviation); other sizes are
// refused when formatted.
struct EvalRecord {
    std::string name;
    std::vector<double> values;
};

// "name:%g", or "name:%g+%g" for a mean with its deviation when `show_stdv`. Any other shape
// is the ValueError "wrong metric value".
std::string _fmt_metric(const EvalRecord& value, bool show_stdv = true);

// What the training loop tells the log after each round.
struct TrainingEnv {
    int rank = 0;
    int iteration = 0;
    int begin_iteration = 0;
    int end_iteration = 0;
    std::vector<EvalRecord> evaluation_result_list;
};

using TrainingCallback = std::function<void(const TrainingEnv& env)>;

// Create a callback that logs evaluation result with logger: "[i]\t<records joined by tabs>\n"
// at INFO for every `period`-th round and the first and last; no `period` switches it off.
TrainingCallback log_evaluation(std::optional<int> period = 1, bool show_stdv = true);

// Early stopping on an error to minimise: the first round sets the best, only a strictly lower
// error improves and restarts the count of rounds without improvement, and training stops after
// the round whose count reaches `rounds`.
class EarlyStopping {
public:
    explicit EarlyStopping(int rounds) : rounds_(rounds) {}
    // Takes the error of round `iteration`; true when training stops after this round.
    bool update(int iteration, double error);
    // The best round so far (-1 before any).
    int best_iteration() const noexcept { return best_iteration_; }

private:
    int rounds_;
    int best_iteration_ = -1;
    double best_error_ = 0.0;
    int stale_rounds_ = 0;
};

}  // namespace quvenor::builders
