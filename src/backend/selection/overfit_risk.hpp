// The chance that a selection of attributes reaches its training accuracy by coincidence: the
// probability that a uniform guesser beats the measured accuracy, times the number of ways to
// pick that many attributes from the table (a union bound, so the value may exceed 1).
#pragma once

#include <cstdint>

#include "backend/capacity/capacity_result.hpp"

namespace quvenor::selection {

// tail = 1 - F(floor(accuracy * numinstances)) of the binomial distribution with `numinstances`
// trials and success chance 1 / n_classes (F is 0 below 0 and 1 from `numinstances` on), times the
// binomial coefficient of `numattr` over `numselectedattr` (0 when the selection is larger than
// the table or either is negative, 1 for an empty selection, +inf past the double range). A zero
// tail gives 0.0 whatever the count. Out-of-domain inputs give NaN; n_classes 0 is a
// ZeroDivisionError.
double attrselect_overfitrisk(double numattr, double numinstances, std::int64_t numselectedattr,
                              double n_classes, double accuracy);

// The risk of `result`'s measurement with `selected` attributes counted: all attributes of the
// measured table, its rows, classes and training accuracy.
double risk_overfit(const capacity::CapacityResult& result, std::int64_t selected);

}  // namespace quvenor::selection
