// Child processes: posix_spawn with an argument vector, never a shell.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quvenor::core::process {

// Resource limits of a child, set by the prlimit(1) wrapper before the program itself starts;
// core files are always off. Each limit holds for every process of the child on its own; a limit
// above this process's own hard limit is that hard limit.
struct Limits {
    unsigned long long cpu_seconds = 0;
    unsigned long long address_space_bytes = 0;
    unsigned long long file_size_bytes = 0;
};

struct Options {
    std::string cwd;                                  // empty: the current folder
    std::optional<std::map<std::string, std::string>> env;  // nullopt: inherit
    std::optional<std::string> stdin_text;            // nullopt: standard input closed
    bool capture_stdout = true;                       // false: inherit
    bool capture_stderr = true;                       // false: inherit
    std::optional<std::chrono::milliseconds> timeout; // killed (SIGKILL) when passed
    bool interruptible = false;  // Ctrl-C (the signal flag) kills the child and raises Interrupted
    // The child leads a process group of its own, and a time-out or an interrupt kills the whole
    // group: the processes the child started too.
    bool own_process_group = false;
    std::optional<Limits> limits;  // nullopt: this process's limits
};

struct Result {
    int exit_status = -1;  // valid when !signaled
    bool signaled = false;
    int signal = 0;
    bool timed_out = false;
    long peak_rss_kb = 0;  // the child's peak resident size in KiB, its own waited children included
    std::string out;
    std::string err;
    bool ok() const { return !signaled && !timed_out && exit_status == 0; }
};

// Runs argv[0] (searched on PATH when it has no '/') and waits for it. The child inherits no
// descriptor of this process but its standard input, output and error.
// A program that cannot be started is an OSError (FileNotFoundError for a missing program).
Result run(const std::vector<std::string>& argv, const Options& options = {});

// A child that runs on beside this process (a server, say): started without waiting, with
// standard input closed, standard output and error appended to `output_file` (created with mode
// 0600; empty: discarded) and no other descriptor of this process inherited but those named. It ends with this
// process: a parent-death signal (SIGTERM) reaches it however this process ends, kill -9 included,
// and a child whose parent ended before that signal was set ends before its program starts.
struct StartOptions {
    std::optional<std::map<std::string, std::string>> env;  // nullopt: inherit
    std::string output_file;
    // Descriptors the program inherits as 3, 4, ... in this order.
    std::vector<int> inherited = {};
};

// Starts argv[0] (searched on PATH when it has no '/') and returns its process id. The caller
// waits for the child (waitpid) so that it is reaped. A program that cannot be started is an
// OSError (FileNotFoundError for a missing program).
int start(const std::vector<std::string>& argv, const StartOptions& options = {});

// Questions put to other programs ahead of the moment their answers are asked for: prefetch
// starts `argv` at once, on a thread of its own (SIGINT blocked there; Ctrl-C still ends an
// interruptible run), and run_prefetched takes that run's Result, waiting for it when it has not
// ended, or runs `argv` now when none was started (callers give both the same options). Each prefetch serves one run_prefetched;
// starting an argv that is already started changes nothing. Several programs asked this way run
// side by side, and their caller waits for the slowest, not for their sum.
void prefetch(const std::vector<std::string>& argv, const Options& options = {});
Result run_prefetched(const std::vector<std::string>& argv, const Options& options = {});

// Full path of a program on PATH, or nullopt.
std::optional<std::string> which(const std::string& program);

}  // namespace quvenor::core::process
