// Runs a piece of a test on fewer processors: a thread whose affinity mask holds the first few
// processors of the caller's, which every pool sized by core::processors() then follows.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <functional>
#include <thread>

namespace quvenor::testing {

// Runs `job` on a thread whose mask holds the first `count` processors of this thread's (0: all).
inline void on_processors(std::size_t count, const std::function<void()>& job) {
    std::thread masked([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
        cpu_set_t first;
        CPU_ZERO(&first);
        std::size_t taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && (count == 0 || taken < count); ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &first);
                ++taken;
            }
        }
        ASSERT_EQ(::sched_setaffinity(0, sizeof first, &first), 0);
        job();
    });
    masked.join();
}

}  // namespace quvenor::testing
