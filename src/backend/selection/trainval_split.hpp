// The capacity-based training and validation split: of the training shares 5 to 9 tenths of
// every class, the one whose two parts need the most nearly equal network capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "core/csv.hpp"

namespace quvenor::selection {

using Table = core::csv::Table;

// The two parts as the rows of the table split, each part's rows in its order.
struct TrainValSplit {
    std::vector<std::size_t> train;
    std::vector<std::size_t> validation;
    capacity::CapacityResult train_result;  // the training part measured with the engine's defaults
};

// The share (5..9) to split at, from the capacity differences of the shares 5..9 in order: the
// smallest difference, and of equal ones the largest share.
int choose_split_share(const std::array<std::int64_t, 5>& differences);

// Shuffles the rows by one permutation of the process-wide generator, measures both parts of
// each share's class split, each with its own count of distinct labels, and splits again at the
// chosen share. Failures of a class split or a measurement (a part with a single class) pass
// unchanged. `table` is not changed; the parts are read where they lie in it.
TrainValSplit multicapacity_based_train_val_split(const Table& table);

}  // namespace quvenor::selection
