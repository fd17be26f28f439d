// Vectors for the engine's per-row scratch arrays. Arrays of a megabyte and a half or more take
// whole 2 MiB pages, placed on 2 MiB boundaries and offered to the kernel for transparent huge
// pages, so that first touching a half-million-row array costs one page fault instead of five
// hundred (a page fault costs microseconds, more in a virtual machine).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "core/huge_pages.hpp"

namespace quvenor::capacity {

template <typename T>
struct LargeBufferAllocator {
    using value_type = T;
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    static constexpr std::size_t THRESHOLD = HUGE_PAGE / 4 * 3;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < THRESHOLD) return static_cast<T*>(::operator new(bytes));
        const std::size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* p = ::operator new(whole, std::align_val_t{HUGE_PAGE});
        core::huge_pages::ask(p, whole);
        core::huge_pages::populate(p, whole);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < THRESHOLD) {
            ::operator delete(p);
        } else {
            ::operator delete(p, std::align_val_t{HUGE_PAGE});
        }
    }
    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

}  // namespace quvenor::capacity
