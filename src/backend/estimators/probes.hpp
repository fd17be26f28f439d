// The timing probes: the mean wall-clock seconds of one elementary step of a network build,
// measured by repeating it. Every result of a repetition feeds a sink that the optimiser must
// keep, so that no probe can be compiled away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backend/autosizing/perceptron.hpp"

namespace quvenor::estimators {

inline constexpr int FORWARD_REPETITIONS = 10000;
inline constexpr int UPDATE_REPETITIONS = 10000;
inline constexpr int SHUFFLE_REPETITIONS = 10;

// One forward pass of a MultiPerceptron of `n_classes` rows over `m` inputs. The unit is built
// before the clock starts; the input draw (m uniform values from the process-wide generator)
// lies inside the timed span.
double forward_pass_time(std::size_t m, std::int64_t n_classes);

// One simulated weight update of `m` values: [1, x] is formed and x replaced by x + 1. Each new
// vector goes to the sink and replaces the last, so the probe holds two vectors at a time.
double update_time(std::size_t m);

// One shuffle of the rows of `arr` in place with the process-wide generator; `arr` is left in
// the shuffled order.
double shuffle_time(autosizing::Table& arr);

}  // namespace quvenor::estimators
