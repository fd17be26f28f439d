// Vectors for the engine's per-row scratch arrays. Arrays of several megabytes are placed on
// 2 MiB boundaries and offered to the kernel for transparent huge pages, so that first touching
// a million-row array costs a few page faults instead of thousands.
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
    static constexpr std::size_t THRESHOLD = 2 * HUGE_PAGE;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < THRESHOLD) return static_cast<T*>(::operator new(bytes));
        void* p = ::operator new(bytes, std::align_val_t{HUGE_PAGE});
        core::huge_pages::ask(p, bytes);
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
