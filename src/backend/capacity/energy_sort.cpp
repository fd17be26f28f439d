#include "backend/capacity/energy_sort.hpp"

#include <algorithm>
#include <cstring>

namespace quvenor::capacity {

namespace {

constexpr std::size_t SMALL = 64;  // ranges this short are sorted by comparison
constexpr int MAX_BUCKET_BITS = 16;

// A function object rather than a function pointer, so that std::sort inlines the comparison.
struct KeyLess {
    bool operator()(const KeyedLabel& a, const KeyedLabel& b) const { return a.key < b.key; }
};
constexpr KeyLess key_less{};

// Where spread put the rows: bucket b holds out[start[b], start[b + 1]); with `shift` 0 every
// bucket holds a single key.
struct Buckets {
    std::vector<std::size_t> start;
    int shift = 0;
};

// Spreads the n rows row(0) .. row(n - 1) into `out` over about as many buckets as there are
// rows, by the leading bits of their key's offset from the smallest key. False, with `out`
// untouched, when every key is the same.
template <typename Row>
bool spread(std::size_t n, Row row, KeyedLabel* out, Buckets& buckets) {
    // The keys are read by value: a reference to a member of the packed row would be misaligned.
    std::uint64_t lo = row(0).key, hi = lo;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t key = row(i).key;
        if (key < lo) lo = key;
        if (key > hi) hi = key;
    }
    if (lo == hi) return false;
    const int bits = std::clamp(static_cast<int>(std::bit_width(n)), 4, MAX_BUCKET_BITS);
    const int width = static_cast<int>(std::bit_width(hi - lo));
    const int shift = width > bits ? width - bits : 0;
    const std::size_t count = static_cast<std::size_t>((hi - lo) >> shift) + 1;
    auto& start = buckets.start;
    start.assign(count + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[((row(i).key - lo) >> shift) + 1];
    for (std::size_t b = 1; b <= count; ++b) start[b] += start[b - 1];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const KeyedLabel r = row(i);
        out[next[(r.key - lo) >> shift]++] = r;
    }
    buckets.shift = shift;
    return true;
}

// Sorts [first, last) by key: spread over buckets through `scratch` (at least last - first
// rows), and each bucket of several keys then sorted the same way.
void sort_by_key(KeyedLabel* first, KeyedLabel* last, KeyedLabel* scratch) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n < SMALL) {
        std::sort(first, last, key_less);
        return;
    }
    Buckets buckets;
    if (!spread(n, [first](std::size_t i) { return first[i]; }, scratch, buckets)) return;
    std::memcpy(static_cast<void*>(first), scratch, n * sizeof(KeyedLabel));
    if (buckets.shift == 0) return;
    const auto& start = buckets.start;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        if (start[b + 1] - start[b] > 1) sort_by_key(first + start[b], first + start[b + 1], scratch);
    }
}

}  // namespace

LargeVector<KeyedLabel> sort_by_descending_energy(std::span<const double> energies,
                                                  std::span<const std::int32_t> labels) {
    const std::size_t n = energies.size();
    const auto row = [&](std::size_t i) { return KeyedLabel{descending_key(energies[i]), labels[i]}; };
    LargeVector<KeyedLabel> rows(n);
    // The first spread reads the energies themselves, so each row is written once, into its
    // bucket; scratch is needed only as large as the largest bucket that is spread again.
    Buckets buckets;
    if (n < SMALL || !spread(n, row, rows.data(), buckets)) {
        for (std::size_t i = 0; i < n; ++i) rows[i] = row(i);
        std::sort(rows.begin(), rows.end(), key_less);
        return rows;
    }
    if (buckets.shift == 0) return rows;
    const auto& start = buckets.start;
    std::size_t largest = 0;
    for (std::size_t b = 0; b + 1 < start.size(); ++b) largest = std::max(largest, start[b + 1] - start[b]);
    LargeVector<KeyedLabel> scratch(largest >= SMALL ? largest : 0);
    for (std::size_t b = 0; b + 1 < start.size(); ++b) {
        if (start[b + 1] - start[b] > 1) sort_by_key(rows.data() + start[b], rows.data() + start[b + 1], scratch.data());
    }
    return rows;
}

}  // namespace quvenor::capacity
