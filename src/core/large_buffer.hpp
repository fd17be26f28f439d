// Vectors for large buffers. Filling fresh memory 4 KiB page by page costs a page fault a page (a
// few microseconds, more in a virtual machine), and reading a large buffer in random order a
// page-table walk for most loads. So a buffer of a megabyte and a half or more takes whole 2 MiB
// pages on a 2 MiB boundary and asks the kernel for transparent huge pages before it is first
// touched; one of 32 MiB or more also has its pages faulted in, a part on each processor (hints,
// ignored where unavailable). Smaller buffers come from operator new as usual.
#pragma once

#include <cstddef>
#include <vector>

namespace quvenor::core {

namespace large_buffer {

// `bytes` of memory as above, and its release (`bytes` as they were allocated).
void* allocate(std::size_t bytes);
void release(void* p, std::size_t bytes) noexcept;

}  // namespace large_buffer

template <typename T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(large_buffer::allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { large_buffer::release(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

}  // namespace quvenor::core
