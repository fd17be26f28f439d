#include "core/large_buffer.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/interrupt.hpp"
#include "core/parallel.hpp"

namespace quvenor::core::large_buffer {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t ON_HUGE_PAGES = HUGE_PAGE / 4 * 3;

// Asks for huge pages for the whole buffer [p, p + bytes), which starts on a huge page.
void ask(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Faults the pages of [p, p + bytes), whole huge pages, in before they are first written, a part
// on each processor, where the buffer is large enough for that to pay.
void populate(void* p, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t WORTH_THREADS = std::size_t{32} << 20;
    if (bytes < WORTH_THREADS) return;
    const unsigned parts = processors();
    const auto first = reinterpret_cast<std::uintptr_t>(p), last = first + bytes;
    const std::uintptr_t part = (bytes / parts + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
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

std::size_t whole_pages(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < ON_HUGE_PAGES) return ::operator new(bytes);
    const std::size_t whole = whole_pages(bytes);
    void* p = ::operator new(whole, std::align_val_t{HUGE_PAGE});
    ask(p, whole);
    populate(p, whole);
    return p;
}

void release(void* p, std::size_t bytes) noexcept {
    if (bytes < ON_HUGE_PAGES) {
        ::operator delete(p);
    } else {
        ::operator delete(p, std::align_val_t{HUGE_PAGE});
    }
}

}  // namespace quvenor::core::large_buffer
