/*
 * Keeps the best score and counts the scores in a row that fail to beat it by more than delta.
 */
#include "backend/priming/early_stopping.hpp"

namespace quvenor::priming {

EarlyStopping::EarlyStopping(std::int64_t patience_, double delta_) : patience(patience_), delta(delta_) {}

void EarlyStopping::step(double score) {
    if (!best_score) {
        best_score = score;
    } else if (score <= *best_score + delta) {
        counter += 1;
        if (counter >= patience) early_stop = true;
    } else {
        // A NaN score also lands here.
        best_score = score;
        counter = 0;
    }
}

}  // namespace quvenor::priming
