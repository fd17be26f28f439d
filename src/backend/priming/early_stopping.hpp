// The patience counter that ends the priming loop once the validation accuracy has stopped rising.
#pragma once

#include <cstdint>
#include <optional>

namespace quvenor::priming {

class EarlyStopping {
public:
    explicit EarlyStopping(std::int64_t patience = 50, double delta = 0);

    // The first score only becomes the best. After it, a score at most best + delta counts one step
    // without improvement (`early_stop` is set once the count reaches the patience, and stays set);
    // a higher score becomes the best and clears the count.
    void step(double score);

    std::int64_t patience;
    std::int64_t counter = 0;
    std::optional<double> best_score;
    bool early_stop = false;
    double delta;
};

}  // namespace quvenor::priming
