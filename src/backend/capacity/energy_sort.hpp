// The rows of a projection ordered by descending energy: a bucket sort on the bits of the
// energies, 12 bytes per row and a scratch copy of the largest bucket that is sorted further.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include "core/large_buffer.hpp"

namespace quvenor::capacity {

#pragma pack(push, 4)
// A row's energy as an unsigned key (larger energy, smaller key) and its class.
struct KeyedLabel {
    std::uint64_t key;
    std::int32_t label;
};
#pragma pack(pop)
static_assert(sizeof(KeyedLabel) == 12);

// The key of an energy; -0.0 and 0.0 get neighbouring keys.
inline std::uint64_t descending_key(double energy) {
    constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
    const auto bits = std::bit_cast<std::uint64_t>(energy);
    return ~((bits & SIGN) ? ~bits : (bits | SIGN));
}

inline double energy_of(std::uint64_t key) {
    constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
    const std::uint64_t ordered = ~key;
    return std::bit_cast<double>((ordered & SIGN) ? (ordered & ~SIGN) : ~ordered);
}

// Energies (no NaN) with their classes, highest energy first; the order within equal energies
// is unspecified, but the same for any number of threads. `threads`: how many threads a large
// sort may run on, 0 for one per processor.
core::LargeVector<KeyedLabel> sort_by_descending_energy(std::span<const double> energies,
                                                  std::span<const std::int32_t> labels, unsigned threads = 1);
// The same into `rows`, which keeps its memory from call to call.
void sort_by_descending_energy(std::span<const double> energies, std::span<const std::int32_t> labels,
                               core::LargeVector<KeyedLabel>& rows, unsigned threads = 1);

}  // namespace quvenor::capacity
