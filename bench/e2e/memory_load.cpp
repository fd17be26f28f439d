// memory_load [MIB]: keeps every processor of its affinity mask busy with memory-bound work until
// it is ended (SIGTERM, SIGINT): one thread per processor, each copying a buffer of MIB MiB
// (default 64, beyond the caches) into another, over and over. `make bench-e2e E2E_BUSY=LIST`
// runs it under `taskset -c LIST` for the whole benchmark, so that quvenor and its peer both meet
// processors outside their mask that compete for the memory bus, as on a shared machine.
#include <sched.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

volatile std::sig_atomic_t ending = 0;

void end(int) { ending = 1; }

unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::thread::hardware_concurrency();
    return static_cast<unsigned>(CPU_COUNT(&set));
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 64;
    if (argc > 2 || mib <= 0) {
        std::fprintf(stderr, "usage: memory_load [MIB]\n");
        return 2;
    }
    std::signal(SIGTERM, end);
    std::signal(SIGINT, end);
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < processors(); ++i) {
        threads.emplace_back([bytes] {
            std::vector<char> from(bytes, 1), to(bytes, 0);
            while (!ending) std::memcpy(to.data(), from.data(), bytes);
        });
    }
    for (auto& t : threads) t.join();
    return 0;
}
