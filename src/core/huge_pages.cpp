/*
 * Passes madvise hints to the kernel: ask() requests huge pages for a range and populate() has
 * them faulted in by several threads. Both work on the range whole_pages() gives, so no page
 * outside the buffer is affected. Without the madvise constants the bodies do nothing.
 */
#include "core/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/interrupt.hpp"

namespace quvenor::core::huge_pages {

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

struct Span {
    std::uintptr_t first, last;  // empty when last <= first
};

// The whole huge pages within [p, p + bytes).
Span whole_pages(const void* p, std::size_t bytes) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Rounds the start up and the end down: 5 MiB starting at 3 MiB gives [4 MiB, 8 MiB).
    return {(begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), (begin + bytes) & ~(HUGE_PAGE - 1)};
}

}  // namespace

void ask(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto [first, last] = whole_pages(p, bytes);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void populate(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t WORTH_THREADS = std::size_t{32} << 20;
    if (bytes < WORTH_THREADS) return;
    // hardware_concurrency() may return 0, which would divide by zero below.
    const unsigned parts = std::max(1u, std::thread::hardware_concurrency());
    const auto [first, last] = whole_pages(p, bytes);
    if (last <= first) return;
    // Rounded up so that no two threads share a huge page and the loop's step is never zero: 64
    // MiB over 12 processors gives 6 MiB parts, hence 11 threads.
    const std::uintptr_t part = ((last - first) / parts + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    std::vector<std::thread> threads;
    {
        // The threads inherit a mask that blocks SIGINT: only the main thread takes interrupts.
        const interrupt::SigintBlocked blocked;
        for (std::uintptr_t at = first; at < last; at += part) {
            const auto fault_in = [at, size = std::min(part, last - at)] {
                ::madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE);
            };
            try {
                threads.emplace_back(fault_in);
            } catch (const std::system_error&) {
                fault_in();  // no thread to spare: this one does it
            }
        }
    }
    for (auto& thread : threads) thread.join();
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace quvenor::core::huge_pages
