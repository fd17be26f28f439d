// Random numbers drawn exactly as numpy's legacy RandomState draws them, so that every shuffle,
// subset and split the product makes picks the rows numpy would pick for the same seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/mt19937.hpp"

namespace quvenor::core::rng {

// A Mersenne-Twister generator with numpy's legacy draws. Seeding with an integer is numpy's
// `RandomState(seed)`; Mt19937 seeds and steps exactly as numpy's MT19937 does.
class RandomState {
public:
    explicit RandomState(std::uint32_t seed = 0) : engine_(seed) {}

    void seed(std::uint32_t seed) { engine_.seed(seed); }

    // The raw 32-bit and 64-bit outputs (the 64-bit one is the next two words, high word first).
    std::uint32_t next_uint32() { return engine_(); }
    std::uint64_t next_uint64();
    // Steps over `words` raw 32-bit outputs at the cost of the state's refills alone (each
    // random_sample() takes two).
    void skip(std::uint64_t words) { engine_.discard(words); }

    // A uniform integer in the closed range [0, max], by masked rejection: numpy's `random_interval`.
    std::uint64_t random_interval(std::uint64_t max);

    // A double in [0, 1) with 53 random bits; `random_sample(size)` is `rand(size)` as well.
    double random_sample();
    std::vector<double> random_sample(std::size_t size);

    // `uniform(low, high, size)`: low + (high - low) * random_sample(), element by element.
    // OverflowError when high - low is not finite.
    std::vector<double> uniform(double low, double high, std::size_t size);

    // `randint(low, high)` of the default int64 type: uniform in [low, high).
    // ValueError "high <= 0" (low 0) or "low >= high" for an empty range; a draw of size 0
    // returns nothing and checks nothing, as numpy does.
    std::int64_t randint(std::int64_t low, std::int64_t high);
    std::vector<std::int64_t> randint(std::int64_t low, std::int64_t high, std::size_t size);

    // Fisher-Yates from the last element down, as numpy's `shuffle` of a one-dimensional array.
    // Shuffling the rows of a table draws the same numbers, so `table[permutation(n)]` equals
    // numpy's shuffled table.
    template <typename T>
    void shuffle(std::span<T> items) {
        for (std::size_t i = items.size(); i-- > 1;) {
            std::swap(items[i], items[random_interval(i)]);
        }
    }
    template <typename T>
    void shuffle(std::vector<T>& items) {
        shuffle(std::span<T>(items));
    }

    // `permutation(n)`: 0, 1, ..., n-1 shuffled.
    std::vector<std::int64_t> permutation(std::size_t n);
    // The draws of a shuffle of n items, and so of `permutation(n)`, without the items.
    void draw_shuffle(std::size_t n) {
        for (std::size_t i = n; i-- > 1;) random_interval(i);
    }

    // `choice(a, size, replace, p)` with an integer population `a`: positions 0..a-1. Choosing
    // from a list of values is `values[choice(values.size(), ...)]`. Failures are numpy's
    // ValueErrors ("probabilities do not sum to 1", ...).
    std::vector<std::int64_t> choice(std::int64_t a, std::size_t size, bool replace = true,
                                     std::optional<std::span<const double>> p = std::nullopt);

private:
    std::vector<std::int64_t> choice_weighted(std::span<const double> p, std::size_t size,
                                              bool replace);

    Mt19937 engine_;
};

// The process-wide generator, seeded with 0 at start. It takes no lock: it is used from one
// thread at a time (compute jobs run one after another, and the threads they start that draw
// draw from a generator of their own, see ThreadGenerator).
RandomState& global();

// While it lives, global() and seed() on the calling thread use `generator` in place of the
// process-wide one: work run beside other work on a thread of its own draws as it would in
// sequence, from a copy, and the caller hands the copy back once the work is done.
class ThreadGenerator {
public:
    explicit ThreadGenerator(RandomState& generator) noexcept;
    ~ThreadGenerator();
    ThreadGenerator(const ThreadGenerator&) = delete;
    ThreadGenerator& operator=(const ThreadGenerator&) = delete;

private:
    RandomState* saved_;
};

// Reseeds the process-wide generator (numpy's `np.random.seed(s)`).
void seed(std::uint32_t s);

}  // namespace quvenor::core::rng
