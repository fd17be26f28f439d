#include "core/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/interrupt.hpp"

namespace quvenor::core {

unsigned processors() { return std::max(1u, std::thread::hardware_concurrency()); }

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    if (threads == 0) threads = processors();
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    {
        // The workers inherit a mask that blocks SIGINT: only the main thread takes interrupts.
        interrupt::SigintBlocked blocked;
        try {
            for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
        } catch (...) {
            next = count;
            for (auto& thread : pool) thread.join();
            throw;
        }
    }
    work();
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void parallel_ranges(std::size_t count, std::size_t block, const std::function<void(std::size_t, std::size_t)>& job) {
    block = std::max<std::size_t>(block, 1);
    parallel_for((count + block - 1) / block, 0, [&](std::size_t b) {
        const std::size_t first = b * block;
        job(first, std::min(count, first + block));
    });
}

}  // namespace quvenor::core
