#include "core/kept_memory.hpp"

#include <climits>

#include <malloc.h>

namespace quvenor::core {

namespace {

constexpr int DEFAULT_TRIM_THRESHOLD = 128 << 10;  // the C library's initial one

}  // namespace

KeptMemory::KeptMemory() { ::mallopt(M_TRIM_THRESHOLD, INT_MAX); }

KeptMemory::~KeptMemory() {
    ::mallopt(M_TRIM_THRESHOLD, DEFAULT_TRIM_THRESHOLD);
    ::malloc_trim(0);
}

}  // namespace quvenor::core
