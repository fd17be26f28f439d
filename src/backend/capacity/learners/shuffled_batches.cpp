#include "backend/capacity/learners/shuffled_batches.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/interrupt.hpp"

namespace quvenor::capacity::learners {

namespace {

constexpr std::size_t SLOTS = 8;
// Rows ahead of the one copied whose attributes are fetched.
constexpr std::size_t PREFETCH = 16;
constexpr std::size_t CACHE_LINE = 64;
// About this many attribute values to a chunk: a whole number of batches, at least one.
constexpr std::size_t CHUNK_VALUES = std::size_t{1} << 16;

}  // namespace

ShuffledBatches::ShuffledBatches(const FeaturesView& X, std::span<const std::size_t> rows,
                                 std::span<const int> classes, core::rng::RandomState rng, std::size_t batch)
    : x_(X), rows_(rows), classes_(classes), rng_(rng),
      chunk_rows_(batch * std::max<std::size_t>(1, CHUNK_VALUES / (batch * std::max<Eigen::Index>(1, X.cols())))),
      x_slots_(SLOTS, std::vector<double>(chunk_rows_ * static_cast<std::size_t>(X.cols()))),
      class_slots_(SLOTS, std::vector<int>(chunk_rows_)), slot_rows_(SLOTS, 0) {
    // The thread inherits a mask that blocks SIGINT: only the main thread takes interrupts.
    core::interrupt::SigintBlocked blocked;
    gatherer_ = std::thread([this] { gather(); });
}

ShuffledBatches::~ShuffledBatches() {
    stop_.store(true);
    consumed_.fetch_add(SLOTS);  // wakes a gatherer waiting for a free slot
    consumed_.notify_all();
    gatherer_.join();
}

void ShuffledBatches::gather() {
    const std::size_t n = rows_.size(), cols = static_cast<std::size_t>(x_.cols()), row_bytes = cols * sizeof(double);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::uint64_t chunk = 0;;) {
        rng_.shuffle(order);
        for (std::size_t first = 0; first < n; first += chunk_rows_, ++chunk) {
            for (std::uint64_t free = consumed_.load(std::memory_order_acquire); chunk - free >= SLOTS;
                 free = consumed_.load(std::memory_order_acquire)) {
                if (stop_.load()) return;
                consumed_.wait(free);
            }
            if (stop_.load()) return;
            const std::size_t slot = chunk % SLOTS, count = std::min(chunk_rows_, n - first);
            double* x = x_slots_[slot].data();
            int* classes = class_slots_[slot].data();
            for (std::size_t i = 0; i < count; ++i) {
                // The rows are scattered over the table: the places of a row's index and class
                // are fetched twice as far ahead as its attributes, which need its index.
                if (i + 2 * PREFETCH < count) {
                    __builtin_prefetch(rows_.data() + order[first + i + 2 * PREFETCH]);
                    __builtin_prefetch(classes_.data() + order[first + i + 2 * PREFETCH]);
                }
                if (i + PREFETCH < count) {
                    const auto* ahead = reinterpret_cast<const char*>(
                        x_.row(static_cast<Eigen::Index>(rows_[order[first + i + PREFETCH]])).data());
                    for (std::size_t byte = 0; byte < row_bytes; byte += CACHE_LINE) __builtin_prefetch(ahead + byte);
                    __builtin_prefetch(ahead + row_bytes - 1);
                }
                const std::size_t at = order[first + i];
                std::memcpy(x + i * cols, x_.row(static_cast<Eigen::Index>(rows_[at])).data(), row_bytes);
                classes[i] = classes_[at];
            }
            slot_rows_[slot] = count;
            produced_.store(chunk + 1, std::memory_order_release);
            produced_.notify_one();
        }
    }
}

ShuffledBatches::Batch ShuffledBatches::next(std::size_t size) {
    if (holding_ && offset_ == slot_rows_[reading_ % SLOTS]) {
        consumed_.store(++reading_, std::memory_order_release);
        consumed_.notify_one();
        holding_ = false;
    }
    if (!holding_) {
        for (std::uint64_t ready = produced_.load(std::memory_order_acquire); ready <= reading_;
             ready = produced_.load(std::memory_order_acquire)) {
            produced_.wait(ready);
        }
        holding_ = true;
        offset_ = 0;
    }
    const std::size_t slot = reading_ % SLOTS;
    const Batch batch{x_slots_[slot].data() + offset_ * static_cast<std::size_t>(x_.cols()),
                      class_slots_[slot].data() + offset_};
    offset_ += size;
    return batch;
}

}  // namespace quvenor::capacity::learners
