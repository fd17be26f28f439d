/*
 * Draws random numbers, integer ranges, permutations and weighted or unweighted choices from a
 * generator state, following numpy's legacy results. Everything here consumes 32-bit outputs of
 * that state, so the number and order of draws are part of the result: changing either shifts all
 * later values for the same seed. Bounded integers use masking with rejection, and weighted
 * choices search a cumulative table with uniform doubles. The free functions work on a
 * process-wide generator that a scoped guard can replace for the current thread.
 */
#include "core/rng.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/errors.hpp"

namespace quvenor::core::rng {

namespace {

// The smallest all-ones bit mask covering `max`.
std::uint64_t covering_mask(std::uint64_t max) {
    // Each step doubles the run of ones below the top bit: 10 (binary 1010) becomes 15, and 300
    // becomes 511. Shifts up to 32 cover all 64 bits.
    std::uint64_t mask = max;
    for (int shift = 1; shift <= 32; shift *= 2) {
        mask |= mask >> shift;
    }
    return mask;
}

// numpy adds probabilities up with Kahan's compensated sum before it checks them.
double kahan_sum(std::span<const double> values) {
    if (values.empty()) {
        return 0.0;
    }
    double sum = values[0];
    double c = 0.0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        const double y = values[i] - c;
        const double t = sum + y;
        // c holds the rounding error of the last addition and is taken off the next value.
        // Compiler options that reorder floating-point arithmetic would cancel it to zero.
        c = (t - sum) - y;
        sum = t;
    }
    return sum;
}

// cumsum(p) / cumsum(p)[-1], accumulated left to right.
std::vector<double> normalised_cdf(const std::vector<double>& p) {
    std::vector<double> cdf(p.size());
    double running = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        running += p[i];
        cdf[i] = running;
    }
    // Needs a non-empty p with a positive sum. The last entry becomes exactly 1, which keeps every
    // u below 1 inside the table.
    const double total = cdf.back();
    for (double& value : cdf) {
        value /= total;
    }
    return cdf;
}

// searchsorted(cdf, u, side='right') on the ascending cdf.
std::int64_t position_of(const std::vector<double>& cdf, double u) {
    // Taking the first entry strictly above u skips zero weights: with cdf 0.25, 0.25, 1, a u of
    // 0.25 gives index 2, and index 1 can never come up.
    return std::upper_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
}

}  // namespace

std::uint64_t RandomState::next_uint64() {
    // Two statements fix the order of the draws: the high half comes first.
    const std::uint64_t high = next_uint32();
    const std::uint64_t low = next_uint32();
    return high << 32 | low;
}

std::uint64_t RandomState::random_interval(std::uint64_t max) {
    // A single possible value consumes no draw, so the state does not move.
    if (max == 0) {
        return 0;
    }
    const std::uint64_t mask = covering_mask(max);
    std::uint64_t value;
    if (max <= 0xFFFFFFFFULL) {
        // Values above max are redrawn rather than reduced by a remainder, which would favour
        // small results. For max 5 the mask is 7, and 6 and 7 are rejected. More than half of the
        // masked values are accepted, but the number of draws varies.
        while ((value = (next_uint32() & mask)) > max) {
        }
    } else {
        while ((value = (next_uint64() & mask)) > max) {
        }
    }
    return value;
}

double RandomState::random_sample() {
    // Joins 27 and 26 random bits into a 53-bit integer and divides by 2^53, so the result lies in
    // [0, 1) and is exact in a double. The a draw must precede the b draw.
    const std::int32_t a = static_cast<std::int32_t>(next_uint32() >> 5);
    const std::int32_t b = static_cast<std::int32_t>(next_uint32() >> 6);
    return (a * 67108864.0 + b) / 9007199254740992.0;
}

std::vector<double> RandomState::random_sample(std::size_t size) {
    std::vector<double> out(size);
    for (double& value : out) {
        value = random_sample();
    }
    return out;
}

std::vector<double> RandomState::uniform(double low, double high, std::size_t size) {
    const double range = high - low;
    // Catches infinite or NaN bounds, and finite ones whose difference overflows, before anything
    // is drawn.
    if (!std::isfinite(range)) {
        throw OverflowError("Range exceeds valid bounds");
    }
    std::vector<double> out(size);
    for (double& value : out) {
        value = low + range * random_sample();
    }
    return out;
}

std::int64_t RandomState::randint(std::int64_t low, std::int64_t high) {
    return randint(low, high, 1).front();
}

std::vector<std::int64_t> RandomState::randint(std::int64_t low, std::int64_t high,
                                               std::size_t size) {
    std::vector<std::int64_t> out(size);
    // An empty request returns before the bounds are checked, so it succeeds even with low >=
    // high.
    if (size == 0) {
        return out;
    }
    if (low >= high) {
        throw ValueError(low == 0 ? "high <= 0" : "low >= high");
    }
    // Offsets in [0, high - 1 - low] in unsigned arithmetic, so full int64 ranges cannot overflow.
    const std::uint64_t range =
        static_cast<std::uint64_t>(high) - 1 - static_cast<std::uint64_t>(low);
    for (std::int64_t& value : out) {
        // Adding the offset wraps in unsigned arithmetic and converts back to the signed value:
        // low -3 and high 2 give range 4 and results from -3 to 1.
        value = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + random_interval(range));
    }
    return out;
}

std::vector<std::int64_t> RandomState::permutation(std::size_t n) {
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::int64_t>(i);
    }
    shuffle(out);
    return out;
}

std::vector<std::int64_t> RandomState::choice(std::int64_t a, std::size_t size, bool replace,
                                              std::optional<std::span<const double>> p) {
    if (a <= 0 && size != 0) {
        throw ValueError("a must be greater than 0 unless no samples are taken");
    }
    // Sizes compare with `a` as numpy compares them, a negative `a` included.
    const auto sample_size = static_cast<std::int64_t>(size);
    if (p) {
        if (static_cast<std::int64_t>(p->size()) != a) {
            throw ValueError("'a' and 'p' must have same size");
        }
        const double total = kahan_sum(*p);
        // NaN is tested first because every comparison with it is false, so the two checks below
        // would let it through.
        if (std::isnan(total)) {
            throw ValueError("probabilities contain NaN");
        }
        if (std::any_of(p->begin(), p->end(), [](double x) { return x < 0.0; })) {
            throw ValueError("probabilities are not non-negative");
        }
        if (std::fabs(total - 1.0) > std::sqrt(DBL_EPSILON)) {
            throw ValueError("probabilities do not sum to 1");
        }
    }
    if (!replace && sample_size > a) {
        throw ValueError("Cannot take a larger sample than population when 'replace=False'");
    }
    if (p) {
        return choice_weighted(*p, size, replace);
    }
    if (replace) {
        return randint(0, a, size);
    }
    // The size check above ensures 0 <= size <= a, so the cast is valid and resize only shortens.
    // The whole population is shuffled even for a small sample.
    std::vector<std::int64_t> drawn = permutation(static_cast<std::size_t>(a));
    drawn.resize(size);
    return drawn;
}

std::vector<std::int64_t> RandomState::choice_weighted(std::span<const double> p,
                                                       std::size_t size, bool replace) {
    std::vector<double> weights(p.begin(), p.end());
    std::vector<std::int64_t> out;
    out.reserve(size);
    if (replace) {
        const std::vector<double> uniforms = random_sample(size);
        if (size != 0) {
            const std::vector<double> cdf = normalised_cdf(weights);
            for (double u : uniforms) {
                out.push_back(position_of(cdf, u));
            }
        }
        return out;
    }
    const auto positive =
        std::count_if(weights.begin(), weights.end(), [](double x) { return x > 0.0; });
    // Zero weights can never be picked, so without enough positive ones the loop below could not
    // finish.
    if (static_cast<std::size_t>(positive) < size) {
        throw ValueError("Fewer non-zero entries in p than size");
    }
    // Draw the missing number of picks, drop repeats (keeping first appearances), take the
    // new picks out of the weights and draw again until there are enough.
    while (out.size() < size) {
        const std::vector<double> uniforms = random_sample(size - out.size());
        for (std::int64_t taken : out) {
            // Zeroing the picks of earlier rounds means they cannot return, while the picked flags
            // handle repeats within a round. The first draw of each round is therefore always new,
            // so the loop advances every time.
            weights[static_cast<std::size_t>(taken)] = 0.0;
        }
        const std::vector<double> cdf = normalised_cdf(weights);
        std::vector<bool> picked(weights.size());
        for (double u : uniforms) {
            const std::int64_t pick = position_of(cdf, u);
            if (!picked[static_cast<std::size_t>(pick)]) {
                picked[static_cast<std::size_t>(pick)] = true;
                out.push_back(pick);
            }
        }
    }
    return out;
}

namespace {

thread_local RandomState* t_generator = nullptr;

}  // namespace

// The shared generator is created on first use with seed 0. A thread with a guard in place gets
// the guard's generator instead.
RandomState& global() {
    static RandomState state(0);
    return t_generator != nullptr ? *t_generator : state;
}

// Remembers the previous override, so guards can nest when destroyed in reverse order. Only a
// pointer is stored: the generator must outlive the guard, and the guard must end on the thread
// that created it.
ThreadGenerator::ThreadGenerator(RandomState& generator) noexcept : saved_(t_generator) { t_generator = &generator; }

ThreadGenerator::~ThreadGenerator() { t_generator = saved_; }

// Under an active guard this reseeds that thread's replacement and leaves the shared generator
// untouched.
void seed(std::uint32_t s) {
    global().seed(s);
}

}  // namespace quvenor::core::rng
