// startup_bench [-runs N]: the start-up of the programs as a user meets it, N runs (default 20)
// of each command from its start to its end: `quvenor -version`, `quvenor -h` and
// `ostrelle backendversion`, none of which loads an engine. Prints the fastest, the median and
// the slowest run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string build_root() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) std::exit(1);
    std::string path(buf, static_cast<std::size_t>(n));
    for (int up = 0; up < 3; ++up) path = path.substr(0, path.rfind('/'));  // <build>/bench/e2e/startup_bench
    return path;
}

// Seconds from the start of `argv` to its end, its output discarded; -1 when it fails.
double timed(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    if (argc == 3 && std::string(argv[1]) == "-runs") runs = std::max(1, std::atoi(argv[2]));
    const std::string root = build_root();
    const std::vector<std::vector<std::string>> commands = {
        {root + "/quvenor", "-version"}, {root + "/quvenor", "-h"}, {root + "/ostrelle", "backendversion"}};
    std::printf("%-28s %8s %8s %8s  (%d runs, seconds)\n", "command", "fastest", "median", "slowest", runs);
    int status = 0;
    for (const auto& command : commands) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) times.push_back(timed(command));
        std::sort(times.begin(), times.end());
        if (times.front() < 0) {
            std::printf("%s failed\n", command[0].c_str());
            status = 1;
            continue;
        }
        std::string name = command[0].substr(command[0].rfind('/') + 1);
        for (std::size_t i = 1; i < command.size(); ++i) name += " " + command[i];
        std::printf("%-28s %8.3f %8.3f %8.3f\n", name.c_str(), times.front(), times[times.size() / 2], times.back());
    }
    return status;
}
