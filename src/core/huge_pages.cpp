#include "core/huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/interrupt.hpp"

namespace quvenor::core::huge_pages {

void ask(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void populate(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t PAGE = std::uintptr_t{2} << 20;
    constexpr std::size_t WORTH_THREADS = std::size_t{32} << 20;
    if (bytes < WORTH_THREADS) return;
    const unsigned parts = std::max(1u, std::thread::hardware_concurrency());
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + PAGE - 1) & ~(PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(PAGE - 1);
    if (last <= first) return;
    const std::uintptr_t part = ((last - first) / parts + PAGE - 1) & ~(PAGE - 1);
    std::vector<std::thread> threads;
    {
        // The threads inherit a mask that blocks SIGINT: only the main thread takes interrupts.
        const interrupt::SigintBlocked blocked;
        for (std::uintptr_t at = first; at < last; at += part) {
            threads.emplace_back([at, size = std::min(part, last - at)] {
                ::madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE);
            });
        }
    }
    for (auto& thread : threads) thread.join();
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace quvenor::core::huge_pages
