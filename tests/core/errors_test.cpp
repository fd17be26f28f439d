#include "core/errors.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quvenor::core {
namespace {

// The address space the process holds now, in bytes (VmSize of /proc/self/status).
rlim_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
}

// Under an address-space limit (ulimit -v) a thread that finds no room for its stack fails as the
// resource "temporarily unavailable"; the failure is described as running out of memory, naming
// the limit. Without a limit the same failure keeps its own kind and text.
TEST(Errors, AThreadRefusedUnderAnAddressSpaceLimitNamesTheLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    const rlim_t in_use = address_space_in_use();
    ASSERT_GT(in_use, 0U);
    const rlim_t bound = in_use + (rlim_t{64} << 20);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < bound) GTEST_SKIP() << "the hard limit is lower";
    rlimit lowered = saved;
    lowered.rlim_cur = bound;
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &lowered), 0);
    std::vector<std::thread> threads;
    std::optional<ErrorInfo> refused;
    try {
        // Each thread reserves a stack of several MiB: within the 64 MiB to spare one is refused.
        for (int i = 0; i < 1000; ++i) threads.emplace_back([] {});
    } catch (const std::system_error& e) {
        refused = describe(e);
    }
    ::setrlimit(RLIMIT_AS, &saved);
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(refused) << "every thread started";
    EXPECT_EQ(refused->kind, "MemoryError");
    EXPECT_EQ(refused->message, "Resource temporarily unavailable: this process may use " + std::to_string(bound) +
                                    " bytes of address space (ulimit -v), too few for its work; raise or remove that "
                                    "limit");

    const ErrorInfo unbounded = describe(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
    EXPECT_EQ(unbounded.kind, saved.rlim_cur == RLIM_INFINITY ? "RuntimeError" : "MemoryError");
}

}  // namespace
}  // namespace quvenor::core
