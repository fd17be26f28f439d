/*
 * Moves blocks from a calling thread to a writer thread through a short queue, with one mutex over
 * the shared state and one condition variable for both directions. write() queues a block and
 * takes a used buffer in exchange, run() takes blocks off the front and writes them with the lock
 * released, and finish() waits until none is queued or in flight. A failed write ends run() and
 * leaves its exception in failure_, which write() and finish() rethrow.
 */
#include "core/write_behind.hpp"

#include <string_view>
#include <system_error>

#include "core/interrupt.hpp"

namespace quvenor::core::files {

namespace {
constexpr std::size_t kMaxPending = 2;
}  // namespace

WriteBehind::WriteBehind(AtomicWriter& file) : file_(file) {
    // Ctrl-C stays with the main thread.
    const interrupt::SigintBlocked blocked;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No room for a thread (a tight memory limit): the caller writes the blocks itself.
    }
}

WriteBehind::~WriteBehind() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteBehind::raise_failure() const {
    if (failure_) std::rethrow_exception(failure_);
}

void WriteBehind::write(std::string& block, std::size_t size) {
    if (!thread_.joinable()) {
        file_.write(std::string_view(block.data(), size));
        return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || pending_.size() < kMaxPending; });
    raise_failure();
    std::string next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    // Must come before the move below, which leaves block with an unspecified size.
    next.resize(block.size());
    pending_.emplace_back(std::move(block), size);
    block = std::move(next);
    changed_.notify_all();
}

void WriteBehind::finish() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: run() takes a block off before writing it, and writing_ covers
    // that one.
    changed_.wait(lock, [&] { return failure_ || (pending_.empty() && !writing_); });
    raise_failure();
}

void WriteBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        auto [block, size] = std::move(pending_.front());
        pending_.pop_front();
        writing_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            file_.write(std::string_view(block.data(), size));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        spare_.push_back(std::move(block));
        if (failure) {
            failure_ = failure;
            pending_.clear();
        }
        changed_.notify_all();
        // The ended thread stays joinable, so later calls still take the queued path and meet
        // failure_ there instead of writing directly.
        if (failure_) return;
    }
}

}  // namespace quvenor::core::files
