// What every program settles first: large blocks go back to the kernel when they are freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backend/engine/engine.hpp"
#include "support/sanitizers.hpp"

namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

// A block of `bytes` with every page written.
char* touched(std::size_t bytes) {
    auto* block = static_cast<volatile char*>(std::malloc(bytes));
    for (std::size_t at = 0; at < bytes; at += 4096) block[at] = 1;
    return const_cast<char*>(block);
}

// glibc alone raises its threshold to the size of a mapped block once it is freed: the next
// smaller block then comes from the heap and stays resident after it is freed, as the blocks of
// one step of a measurement stayed beside those of the next.
TEST(EngineEnvironment, LargeBlocksLeaveTheProcessWhenFreed) {
    if (quvenor::testing::kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer has an allocator of its own";
    quvenor::engine::settle_environment();
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::free(touched(24 * kMiB));
    const long before = resident_kib();
    char* block = touched(12 * kMiB);
    ASSERT_GT(resident_kib() - before, 10 * 1024);
    std::free(block);
    EXPECT_LT(resident_kib() - before, 2 * 1024);
}

}  // namespace
