#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"

namespace quvenor::core {

namespace {

// The processors of this thread's affinity mask; the machine's when the mask cannot be read.
unsigned affinity_processors() {
    for (std::size_t cpus = CPU_SETSIZE;; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool read = ::sched_getaffinity(0, bytes, set) == 0;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (read) return static_cast<unsigned>(count);
        if (error != EINVAL || cpus >= (std::size_t{1} << 20)) break;  // EINVAL: a larger set is needed
    }
    return std::thread::hardware_concurrency();
}

// The processors a cpu.max text ("<quota> <period>" in microseconds, or "max <period>") grants,
// rounded up; none for "max" or a text of another form.
std::optional<unsigned> quota_processors(const std::string& text) {
    std::istringstream in(text);
    std::string quota_text;
    unsigned long long quota = 0, period = 0;
    if (!(in >> quota_text >> period) || period == 0) return std::nullopt;
    const char* end = quota_text.data() + quota_text.size();
    const auto [at, error] = std::from_chars(quota_text.data(), end, quota);
    if (error != std::errc() || at != end) return std::nullopt;
    return static_cast<unsigned>(std::min<unsigned long long>((quota + period - 1) / period, 1u << 20));
}

}  // namespace

std::optional<unsigned> cgroup_cpu_quota(const std::string& listing, const std::filesystem::path& mount) {
    // The unified hierarchy's line is "0::<path>".
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line) && line.rfind("0::", 0) != 0) {
    }
    if (line.rfind("0::/", 0) != 0) return std::nullopt;
    std::optional<unsigned> least;
    for (std::filesystem::path group = line.substr(3);; group = group.parent_path()) {
        std::optional<unsigned> quota;
        try {
            quota = quota_processors(files::read_file((mount / group.relative_path() / "cpu.max").string()));
        } catch (const OSError&) {
            // no quota file here: the root cgroup, or a controller not enabled for this cgroup
        }
        if (quota && (!least || *quota < *least)) least = quota;
        if (group == group.root_path()) return least;
    }
}

unsigned processors() {
    unsigned count = affinity_processors();
    try {
        if (const auto quota = cgroup_cpu_quota(files::read_file("/proc/self/cgroup"), "/sys/fs/cgroup"))
            count = std::min(count, *quota);
    } catch (const OSError&) {
        // no /proc: the mask alone
    }
    return std::max(1u, count);
}

void parallel_for(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
    if (threads == 0) threads = processors();
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                job(i);
            } catch (...) {
                std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> pool;
    {
        // The workers inherit a mask that blocks SIGINT: only the main thread takes interrupts.
        interrupt::SigintBlocked blocked;
        try {
            for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
        } catch (...) {
            next = count;
            for (auto& thread : pool) thread.join();
            throw;
        }
    }
    work();
    for (auto& thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

void parallel_ranges(std::size_t count, std::size_t block, const std::function<void(std::size_t, std::size_t)>& job) {
    block = std::max<std::size_t>(block, 1);
    parallel_for((count + block - 1) / block, 0, [&](std::size_t b) {
        const std::size_t first = b * block;
        job(first, std::min(count, first + block));
    });
}

}  // namespace quvenor::core
