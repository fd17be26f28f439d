// Large buffers on 2 MiB pages. Filling fresh memory 4 KiB page by page costs a page fault a
// page, and reading a large buffer in random order a page-table walk for most loads; a buffer of
// several megabytes asks the kernel for huge pages before it is first touched (a hint, ignored
// where unavailable).
#pragma once

#include <cstddef>
#include <vector>

namespace quvenor::core::huge_pages {

// Asks for huge pages for the whole 2 MiB pages within [p, p + bytes).
void ask(const void* p, std::size_t bytes);

// Faults the pages of [p, p + bytes) in before they are first written, a part on each processor,
// where the buffer is large enough for that to pay (a hint, ignored where unavailable).
void populate(void* p, std::size_t bytes);

// `n` value-initialised elements in a buffer that asked for huge pages before they were written.
template <typename T>
std::vector<T> zeroed(std::size_t n) {
    std::vector<T> v;
    v.reserve(n);
    ask(v.data(), n * sizeof(T));
    populate(v.data(), n * sizeof(T));
    v.resize(n);
    return v;
}

}  // namespace quvenor::core::huge_pages
