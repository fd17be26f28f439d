/*
 * Times three elementary steps by repeating each a fixed number of times between two reads of a
 * steady clock and dividing the elapsed seconds by the count. All three draw on the process-wide
 * random generator, so a probe's random input depends on the seed and on the probes that ran
 * before it.
 */
#include "backend/estimators/probes.hpp"

#include <chrono>
#include <vector>

#include "core/rng.hpp"

namespace quvenor::estimators {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Tells the optimiser that the memory behind `p` is read, so the work that wrote it stays.
void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

}  // namespace

double forward_pass_time(std::size_t m, std::int64_t n_classes) {
    const autosizing::MultiPerceptron unit(n_classes, m);
    // Being volatile, the sum must be read and written in each pass, so the result of forward is
    // needed every time.
    volatile std::int64_t sink = 0;
    const Clock::time_point since = Clock::now();
    const std::vector<double> x = core::rng::global().random_sample(m);
    for (int i = 0; i < FORWARD_REPETITIONS; ++i) {
        keep(x.data());
        sink = sink + unit.forward(x);
    }
    return seconds_since(since) / FORWARD_REPETITIONS;
}

double update_time(std::size_t m) {
    const Clock::time_point since = Clock::now();
    // The draw is timed too, but its cost is spread over all repetitions.
    std::vector<double> x = core::rng::global().random_sample(m);
    for (int i = 0; i < UPDATE_REPETITIONS; ++i) {
        std::vector<double> with_bias;
        with_bias.reserve(m + 1);
        with_bias.push_back(1.0);
        with_bias.insert(with_bias.end(), x.begin(), x.end());
        keep(with_bias.data());
        std::vector<double> next(m);
        for (std::size_t j = 0; j < m; ++j) next[j] = x[j] + 1.0;
        keep(next.data());
        // Moving hands over the buffer, so no second copy of m values enters the measurement.
        x = std::move(next);
    }
    return seconds_since(since) / UPDATE_REPETITIONS;
}

double shuffle_time(autosizing::Table& arr) {
    const Clock::time_point since = Clock::now();
    for (int i = 0; i < SHUFFLE_REPETITIONS; ++i) {
        autosizing::shuffle_rows(arr);
        keep(arr.data.data());
    }
    return seconds_since(since) / SHUFFLE_REPETITIONS;
}

}  // namespace quvenor::estimators
