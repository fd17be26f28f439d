// The 32-bit Mersenne Twister (MT19937), word for word the generator of std::mt19937 and of
// numpy's legacy RandomState, with its state refilled eight words at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvenor::core::rng {

class Mt19937 {
public:
    static constexpr std::size_t STATE_WORDS = 624;

    explicit Mt19937(std::uint32_t seed = 5489u) { this->seed(seed); }

    void seed(std::uint32_t seed);

    std::uint32_t operator()() {
        if (next_ == STATE_WORDS) refill();
        std::uint32_t y = state_[next_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

    // Steps over `words` outputs, refilling the state without tempering any word.
    void discard(std::uint64_t words);

private:
    void refill();

    alignas(32) std::uint32_t state_[STATE_WORDS];
    std::size_t next_ = STATE_WORDS;
};

}  // namespace quvenor::core::rng
