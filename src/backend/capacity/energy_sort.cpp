#include "backend/capacity/energy_sort.hpp"

#include <algorithm>
#include <cstring>

namespace quvenor::capacity {

namespace {

constexpr std::size_t SMALL = 64;  // ranges this short are sorted by comparison
constexpr int MAX_BUCKET_BITS = 16;

bool key_less(const KeyedLabel& a, const KeyedLabel& b) { return a.key < b.key; }

// Sorts [first, last) by key: the rows are spread over about as many buckets as there are
// rows, by the leading bits of their offset from the smallest key, and each bucket is then
// sorted the same way. `scratch` holds at least last - first rows.
void sort_by_key(KeyedLabel* first, KeyedLabel* last, KeyedLabel* scratch) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n < SMALL) {
        std::sort(first, last, key_less);
        return;
    }
    // The keys are read by value: a reference to a member of the packed row would be misaligned.
    std::uint64_t lo = first->key, hi = first->key;
    for (const KeyedLabel* row = first; row != last; ++row) {
        const std::uint64_t key = row->key;
        if (key < lo) lo = key;
        if (key > hi) hi = key;
    }
    if (lo == hi) return;
    const int bits = std::clamp(static_cast<int>(std::bit_width(n)), 4, MAX_BUCKET_BITS);
    const int width = static_cast<int>(std::bit_width(hi - lo));
    const int shift = width > bits ? width - bits : 0;
    const std::size_t buckets = static_cast<std::size_t>((hi - lo) >> shift) + 1;
    std::vector<std::size_t> start(buckets + 1, 0);
    for (const KeyedLabel* row = first; row != last; ++row) ++start[((row->key - lo) >> shift) + 1];
    for (std::size_t b = 1; b <= buckets; ++b) start[b] += start[b - 1];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (const KeyedLabel* row = first; row != last; ++row) scratch[next[(row->key - lo) >> shift]++] = *row;
    std::memcpy(static_cast<void*>(first), scratch, n * sizeof(KeyedLabel));
    if (shift == 0) return;  // every bucket holds a single key
    for (std::size_t b = 0; b < buckets; ++b) {
        if (start[b + 1] - start[b] > 1) sort_by_key(first + start[b], first + start[b + 1], scratch);
    }
}

}  // namespace

LargeVector<KeyedLabel> sort_by_descending_energy(std::span<const double> energies,
                                                  std::span<const std::int32_t> labels) {
    LargeVector<KeyedLabel> rows(energies.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        rows[r].key = descending_key(energies[r]);
        rows[r].label = labels[r];
    }
    LargeVector<KeyedLabel> scratch(rows.size());
    sort_by_key(rows.data(), rows.data() + rows.size(), scratch.data());
    return rows;
}

}  // namespace quvenor::capacity
