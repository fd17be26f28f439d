#include "core/mt19937.hpp"

#include <cstring>

namespace quvenor::core::rng {

namespace {

constexpr std::size_t N = Mt19937::STATE_WORDS;
constexpr std::size_t M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908b0dfu, UPPER = 0x80000000u, LOWER = 0x7fffffffu;

typedef std::uint32_t Words __attribute__((vector_size(32)));
constexpr std::size_t WIDTH = 8;

// Word i of the next state from words i, i + 1 and i + 397 (indices modulo N).
inline std::uint32_t twisted(std::uint32_t at, std::uint32_t after, std::uint32_t far) {
    const std::uint32_t y = (at & UPPER) | (after & LOWER);
    return far ^ (y >> 1) ^ ((y & 1u) != 0 ? MATRIX_A : 0u);
}

// Words [first, last) of the next state, eight at a time; word i reads word i + 1, not yet
// renewed, and word i + M - N (or i + M), renewed already or not at all as the step requires,
// since every part starts at least eight words from the words it reads.
void twist_range(std::uint32_t* s, std::size_t first, std::size_t last, std::ptrdiff_t far) {
    std::size_t i = first;
    for (; i + WIDTH <= last; i += WIDTH) {
        Words at, after, away;
        std::memcpy(&at, s + i, sizeof(at));
        std::memcpy(&after, s + i + 1, sizeof(after));
        std::memcpy(&away, s + static_cast<std::ptrdiff_t>(i) + far, sizeof(away));
        const Words y = (at & UPPER) | (after & LOWER);
        const Words odd = -(y & 1u);  // all ones where y is odd
        const Words next = away ^ (y >> 1) ^ (odd & MATRIX_A);
        std::memcpy(s + i, &next, sizeof(next));
    }
    for (; i < last; ++i) s[i] = twisted(s[i], s[i + 1], s[static_cast<std::ptrdiff_t>(i) + far]);
}

}  // namespace

void Mt19937::seed(std::uint32_t seed) {
    state_[0] = seed;
    for (std::size_t i = 1; i < N; ++i) {
        state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    }
    next_ = N;
}

void Mt19937::discard(std::uint64_t words) {
    while (words > N - next_) {
        words -= N - next_;
        refill();
        next_ = 0;
    }
    next_ += static_cast<std::size_t>(words);
}

void Mt19937::refill() {
    twist_range(state_, 0, N - M, static_cast<std::ptrdiff_t>(M));
    twist_range(state_, N - M, N - 1, static_cast<std::ptrdiff_t>(M) - static_cast<std::ptrdiff_t>(N));
    state_[N - 1] = twisted(state_[N - 1], state_[0], state_[M - 1]);
    next_ = 0;
}

}  // namespace quvenor::core::rng
