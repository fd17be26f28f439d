#include "core/parallel.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace quvenor::core {
namespace {

// The processors of the calling thread's mask, in order.
std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// On a thread whose mask holds only `cpus`: the count of processors and the number of threads
// that a pool of the default size runs its jobs on (its workers inherit the mask).
std::pair<unsigned, std::size_t> under_mask(const std::vector<int>& cpus) {
    std::pair<unsigned, std::size_t> seen;
    std::thread masked([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus) CPU_SET(cpu, &set);
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        seen.first = processors();
        std::mutex lock;
        std::set<std::thread::id> threads;
        parallel_for(256, 0, [&](std::size_t) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // each started worker takes jobs
            std::lock_guard held(lock);
            threads.insert(std::this_thread::get_id());
        });
        seen.second = threads.size();
    });
    masked.join();
    return seen;
}

// Under a mask of one processor (taskset -c N) the count is 1 and a pool runs on the calling
// thread alone, whatever the machine holds; a mask of two counts two unless a CPU quota allows
// fewer.
TEST(Processors, FollowTheAffinityMask) {
    const std::vector<int> cpus = allowed_processors();
    ASSERT_FALSE(cpus.empty());
    EXPECT_EQ(under_mask({cpus.back()}), std::make_pair(1u, std::size_t{1}));  // one thread: the caller
    if (cpus.size() < 2) GTEST_SKIP() << "one processor: no mask of two";
    const auto [count, threads] = under_mask({cpus[0], cpus[1]});
    EXPECT_LE(count, 2u);
    EXPECT_LE(threads, count);
    const auto whole = processors();
    EXPECT_LE(whole, cpus.size());
    if (whole >= 2) {
        EXPECT_EQ(count, 2u);
    }
}

// The quota of the process's cgroup or of an ancestor, the smallest, rounded up; "max", a
// missing file and a text of another form are no quota.
TEST(Processors, CgroupQuotaIsTheSmallestOnThePathRoundedUp) {
    struct Case {
        const char* name;
        const char* listing;
        std::vector<std::pair<const char*, const char*>> files;  // cgroup folder, cpu.max text
        std::optional<unsigned> quota;
    };
    const Case cases[] = {
        {"one and a half processors", "0::/a/b\n", {{"a/b", "150000 100000\n"}}, 2},
        {"an exact quota", "0::/a/b\n", {{"a/b", "200000 100000\n"}}, 2},
        {"a sliver", "0::/a\n", {{"a", "1000 100000\n"}}, 1},
        {"no limit", "0::/a/b\n", {{"a/b", "max 100000\n"}}, std::nullopt},
        {"no file", "0::/a/b\n", {}, std::nullopt},
        {"an ancestor's smaller quota", "0::/a/b\n", {{"a", "50000 100000\n"}, {"a/b", "max 100000\n"}}, 1},
        {"the smaller of two", "0::/a/b\n", {{"a", "400000 100000\n"}, {"a/b", "300000 100000\n"}}, 3},
        {"a container's own root", "0::/\n", {{"", "250000 100000\n"}}, 3},
        {"after the v1 lines", "4:memory:/x\n1:cpu:/\n0::/a\n", {{"a", "100000 50000\n"}}, 2},
        {"only v1 lines", "4:memory:/a\n1:cpu:/a\n", {{"a", "100000 100000\n"}}, std::nullopt},
        {"not numbers", "0::/a\n", {{"a", "lots 100000\n"}}, std::nullopt},
        {"no period", "0::/a\n", {{"a", "100000\n"}}, std::nullopt},
        {"a zero period", "0::/a\n", {{"a", "100000 0\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::TempDir mount;
        for (const auto& [folder, text] : c.files) {
            std::filesystem::create_directories(mount.path() / folder);
            mount.write((std::filesystem::path(folder) / "cpu.max").string(), text);
        }
        EXPECT_EQ(cgroup_cpu_quota(c.listing, mount.path()), c.quota) << c.name;
    }
}

}  // namespace
}  // namespace quvenor::core
