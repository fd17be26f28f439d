#include "backend/capacity/energy_sort.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/parallel.hpp"

namespace quvenor::capacity {

namespace {

constexpr std::size_t SMALL = 64;  // ranges this short are sorted by comparison
constexpr int MAX_BUCKET_BITS = 16;
// Fewer rows than this are sorted on the calling thread: starting threads would cost more.
constexpr std::size_t PARALLEL_MIN = std::size_t{1} << 17;

// A function object rather than a function pointer, so that std::sort inlines the comparison.
struct KeyLess {
    bool operator()(const KeyedLabel& a, const KeyedLabel& b) const { return a.key < b.key; }
};
constexpr KeyLess key_less{};

// About as many buckets as there are rows (n), by the leading bits of a key's offset from the
// smallest key lo; with `shift` 0 every bucket holds a single key.
struct Geometry {
    std::uint64_t lo = 0;
    int shift = 0;
    std::size_t count = 0;

    Geometry(std::size_t n, std::uint64_t low, std::uint64_t high) : lo(low) {
        const int bits = std::clamp(static_cast<int>(std::bit_width(n)), 4, MAX_BUCKET_BITS);
        const int width = static_cast<int>(std::bit_width(high - low));
        shift = width > bits ? width - bits : 0;
        count = static_cast<std::size_t>((high - low) >> shift) + 1;
    }
    std::size_t of(std::uint64_t key) const { return static_cast<std::size_t>((key - lo) >> shift); }
};

// Where spread put the rows: bucket b holds out[start[b], start[b + 1]).
struct Buckets {
    std::vector<std::size_t> start;
    int shift = 0;
};

// Spreads the n rows row(0) .. row(n - 1) into `out`, each bucket's rows in the order they
// come. False, with `out` untouched, when every key is the same.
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
    const Geometry g(n, lo, hi);
    auto& start = buckets.start;
    start.assign(g.count + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[g.of(row(i).key) + 1];
    for (std::size_t b = 1; b <= g.count; ++b) start[b] += start[b - 1];
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const KeyedLabel r = row(i);
        out[next[g.of(r.key)]++] = r;
    }
    buckets.shift = g.shift;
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

// Sorts buckets first_bucket .. last_bucket - 1 of `rows` (bounds in `start`) in place, with a
// scratch copy as large as the largest of them that is spread again.
void sort_buckets(KeyedLabel* rows, const std::vector<std::size_t>& start, std::size_t first_bucket,
                  std::size_t last_bucket) {
    std::size_t largest = 0;
    for (std::size_t b = first_bucket; b < last_bucket; ++b) largest = std::max(largest, start[b + 1] - start[b]);
    core::LargeVector<KeyedLabel> scratch(largest >= SMALL ? largest : 0);
    for (std::size_t b = first_bucket; b < last_bucket; ++b) {
        if (start[b + 1] - start[b] > 1) sort_by_key(rows + start[b], rows + start[b + 1], scratch.data());
    }
}

// The same sort on `workers` threads, giving the same rows in the same order: each block of
// rows counts and then spreads its own rows, a block's rows of a bucket placed after those of
// the blocks before it, and the buckets are then sorted a run of buckets per job.
template <typename Row>
void sort_on_threads(std::size_t n, Row row, unsigned workers, core::LargeVector<KeyedLabel>& rows) {
    const std::size_t block = (n + workers - 1) / workers;
    const std::size_t blocks = (n + block - 1) / block;
    const auto each_block = [&](auto job) {
        core::parallel_for(blocks, workers, [&](std::size_t b) { job(b, b * block, std::min(n, (b + 1) * block)); });
    };
    std::vector<std::uint64_t> lows(blocks), highs(blocks);
    each_block([&](std::size_t b, std::size_t first, std::size_t last) {
        std::uint64_t lo = row(first).key, hi = lo;
        for (std::size_t i = first; i < last; ++i) {
            const std::uint64_t key = row(i).key;
            if (key < lo) lo = key;
            if (key > hi) hi = key;
        }
        lows[b] = lo;
        highs[b] = hi;
    });
    const std::uint64_t lo = *std::min_element(lows.begin(), lows.end());
    const std::uint64_t hi = *std::max_element(highs.begin(), highs.end());
    rows.resize(n);
    if (lo == hi) {
        each_block([&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) rows[i] = row(i);
        });
        return;
    }
    const Geometry g(n, lo, hi);
    std::vector<std::vector<std::size_t>> next(blocks);
    each_block([&](std::size_t b, std::size_t first, std::size_t last) {
        auto& counts = next[b];
        counts.assign(g.count, 0);
        for (std::size_t i = first; i < last; ++i) ++counts[g.of(row(i).key)];
    });
    std::vector<std::size_t> start(g.count + 1);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < g.count; ++k) {
        start[k] = offset;
        for (auto& counts : next) offset += std::exchange(counts[k], offset);
    }
    start[g.count] = n;
    each_block([&](std::size_t b, std::size_t first, std::size_t last) {
        auto& to = next[b];
        for (std::size_t i = first; i < last; ++i) {
            const KeyedLabel r = row(i);
            rows[to[g.of(r.key)]++] = r;
        }
    });
    next = {};
    if (g.shift == 0) return;
    // Runs of buckets of about equal rows, several per thread, so that a thread done early
    // takes the next run.
    const std::size_t part = std::max<std::size_t>(n / (4 * std::size_t{workers}), 1);
    std::vector<std::size_t> bounds{0};
    for (std::size_t k = 1; k < g.count; ++k) {
        if (start[k] - start[bounds.back()] >= part) bounds.push_back(k);
    }
    bounds.push_back(g.count);
    core::parallel_for(bounds.size() - 1, workers,
                       [&](std::size_t p) { sort_buckets(rows.data(), start, bounds[p], bounds[p + 1]); });
}

}  // namespace

void sort_by_descending_energy(std::span<const double> energies, std::span<const std::int32_t> labels,
                               core::LargeVector<KeyedLabel>& rows, unsigned threads) {
    const std::size_t n = energies.size();
    const auto row = [&](std::size_t i) { return KeyedLabel{descending_key(energies[i]), labels[i]}; };
    if (threads == 0) threads = core::processors();
    if (threads > 1 && n >= PARALLEL_MIN) {
        sort_on_threads(n, row, threads, rows);
        return;
    }
    rows.resize(n);
    // The first spread reads the energies themselves, so each row is written once, into its
    // bucket; scratch is needed only as large as the largest bucket that is spread again.
    Buckets buckets;
    if (n < SMALL || !spread(n, row, rows.data(), buckets)) {
        // Short, or every key the same.
        for (std::size_t i = 0; i < n; ++i) rows[i] = row(i);
        if (n < SMALL) std::sort(rows.begin(), rows.end(), key_less);
        return;
    }
    if (buckets.shift == 0) return;
    sort_buckets(rows.data(), buckets.start, 0, buckets.start.size() - 1);
}

core::LargeVector<KeyedLabel> sort_by_descending_energy(std::span<const double> energies,
                                                  std::span<const std::int32_t> labels, unsigned threads) {
    core::LargeVector<KeyedLabel> rows;
    sort_by_descending_energy(energies, labels, rows, threads);
    return rows;
}

}  // namespace quvenor::capacity
