// Runs independent jobs 0..count-1 on a few threads. Each job writes only its own results, so
// the outcome does not depend on the number of threads; the first failure is rethrown.
#pragma once

#include <cstddef>
#include <functional>

namespace quvenor::core {

// The number of processors, at least 1.
unsigned processors();

// `threads` 0: one per processor (at most `count`).
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

// Runs job(first, last) for consecutive ranges of at most `block` of the indices 0..count-1,
// one per processor at a time; a single range runs on the calling thread.
void parallel_ranges(std::size_t count, std::size_t block, const std::function<void(std::size_t, std::size_t)>& job);

}  // namespace quvenor::core
