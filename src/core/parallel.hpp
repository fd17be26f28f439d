// Runs independent jobs 0..count-1 on a few threads. Each job writes only its own results, so
// the outcome does not depend on the number of threads; the first failure is rethrown.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quvenor::core {

// The number of processors this process may use, at least 1: those of its affinity mask (taskset,
// a cpuset), and no more than its cgroup's CPU quota allows. Every pool of workers is this size.
unsigned processors();

// The processors a cgroup v2 CPU quota grants, rounded up: the smallest quota (cpu.max) of the
// cgroup that `listing` (the text of /proc/self/cgroup) names and of its ancestors, under the
// cgroup file system mounted at `mount`; none where no quota is set or none can be read.
std::optional<unsigned> cgroup_cpu_quota(const std::string& listing, const std::filesystem::path& mount);

// `threads` 0: one per processor (at most `count`).
void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

// Runs job(first, last) for consecutive ranges of at most `block` of the indices 0..count-1,
// one per processor at a time; a single range runs on the calling thread.
void parallel_ranges(std::size_t count, std::size_t block, const std::function<void(std::size_t, std::size_t)>& job);

}  // namespace quvenor::core
