#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/errors.hpp"
#include "core/interrupt.hpp"

extern char** environ;

namespace quvenor::core::process {

namespace {

// A pipe whose ends close themselves.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (::pipe2(fd, O_CLOEXEC) != 0) OSError::raise(errno);
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void close_write() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

bool is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> environment_block(const std::optional<std::map<std::string, std::string>>& env) {
    std::vector<std::string> block;
    if (env) {
        for (const auto& [k, v] : *env) block.push_back(k + "=" + v);
    } else {
        for (char** e = environ; *e != nullptr; ++e) block.emplace_back(*e);
    }
    return block;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A child that exits without reading its input must not kill us with SIGPIPE.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EPIPE) {
        struct timespec zero{};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
        errno = EPIPE;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return put;
}

long long now_ms() {
    struct timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::optional<std::string> which(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return is_executable_file(program) ? std::optional<std::string>(program) : std::nullopt;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

namespace {

// Spawns argv[0] with the given file actions. The child starts with default signal handling
// and an empty mask, whatever this process set.
pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions,
            const std::optional<std::map<std::string, std::string>>& environment, bool own_group = false) {
    if (argv.empty()) throw ValueError("empty command");
    auto program = which(argv[0]);
    if (!program) OSError::raise(ENOENT, argv[0]);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_block(environment);
    auto cargs = c_strings(args);
    auto cenv = c_strings(env);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, cargs.data(), cenv.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) OSError::raise(rc, argv[0]);
    return pid;
}

// `wanted`, or this process's hard limit of `resource` when that is lower: a process without the
// right to raise its hard limits (in a sandbox, say) cannot give its child more.
unsigned long long within_own(int resource, unsigned long long wanted) {
    rlimit own{};
    if (::getrlimit(resource, &own) != 0 || own.rlim_max == RLIM_INFINITY) return wanted;
    return std::min<unsigned long long>(wanted, own.rlim_max);
}

// argv run under the prlimit(1) wrapper, which sets the limits on itself and then executes the
// program: the limits hold from the program's first instruction on.
std::vector<std::string> limited(const std::vector<std::string>& argv, const Limits& limits) {
    if (argv.empty()) throw ValueError("empty command");
    auto program = which(argv[0]);
    if (!program) OSError::raise(ENOENT, argv[0]);
    std::vector<std::string> wrapped = {
        "prlimit",
        "--cpu=" + std::to_string(within_own(RLIMIT_CPU, limits.cpu_seconds)),
        "--as=" + std::to_string(within_own(RLIMIT_AS, limits.address_space_bytes)),
        "--fsize=" + std::to_string(within_own(RLIMIT_FSIZE, limits.file_size_bytes)),
        "--core=0",
        "--",
        *program};
    wrapped.insert(wrapped.end(), argv.begin() + 1, argv.end());
    return wrapped;
}

}  // namespace

namespace {

// `fd` made the descriptor `target` (the original stays open until the program starts).
bool move_to(int fd, int target) { return fd >= 0 && (fd == target || ::dup2(fd, target) == target); }

// Makes `inherited` the descriptors 3, 4, ... (close-on-exec cleared), all at once: each is
// first copied above every descriptor involved, `report` too, which is moved along. The errno of
// a failure, else 0. Async-signal-safe.
int place_inherited(const std::vector<int>& inherited, int& report) {
    const int first = STDERR_FILENO + 1;
    const int count = static_cast<int>(inherited.size());
    int top = std::max(report, first + count - 1);
    for (int fd : inherited) top = std::max(top, fd);
    ++top;
    for (int i = 0; i < count; ++i) {
        if (::dup3(inherited[static_cast<std::size_t>(i)], top + i, O_CLOEXEC) < 0) return errno;
    }
    if (count > 0 && (report = ::dup3(report, top + count, O_CLOEXEC)) < 0) return errno;
    for (int i = 0; i < count; ++i) {
        if (::dup2(top + i, first + i) < 0) return errno;
    }
    return 0;
}

// The forked child of start(), up to its program: only async-signal-safe calls. Reports a failure
// as its errno on `report` (closed by the program's start) and ends.
[[noreturn]] void exec_lasting_child(const char* program, char* const* argv, char* const* envp, const char* output,
                                     const std::vector<int>& inherited, pid_t parent, int report) {
    // Every signal is blocked (the starter thread's mask): first the default handlers, so that no
    // handler of the parent runs here, then the parent-death signal, checked against the parent.
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (int signum = 1; signum < NSIG; ++signum) ::sigaction(signum, &default_action, nullptr);
    int failure = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) failure = errno;
    if (failure == 0 && ::getppid() != parent) ::_exit(127);
    if (failure == 0 && !(move_to(::open("/dev/null", O_RDONLY), STDIN_FILENO) &&
                          move_to(::open(output, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY, 0600), STDOUT_FILENO) &&
                          move_to(STDOUT_FILENO, STDERR_FILENO))) {
        failure = errno;
    }
    if (failure == 0) {
        // Sockets and files of a server process must not outlive it in a long-running child.
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        failure = place_inherited(inherited, report);
    }
    if (failure == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, envp);
        failure = errno;
    }
    while (::write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// A parent-death signal follows the thread that forked the child, not the process, and the
// threads that ask for children (a server's workers, say) may end before the process does: every
// such child is forked by this one thread, which lives until the process ends, with every signal
// blocked.
class LastingStarter {
public:
    static LastingStarter& instance() {
        static LastingStarter* starter = new LastingStarter;  // never destroyed: exit ends the thread
        return *starter;
    }

    int fork_child(const std::function<int()>& work) {
        std::packaged_task<int()> task(work);
        std::future<int> result = task.get_future();
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&task);
        }
        wake_.notify_one();
        return result.get();
    }

private:
    LastingStarter() {
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([this] { serve(); }).detach();
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    [[noreturn]] void serve() {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty(); });
            std::packaged_task<int()>* task = queue_.front();
            queue_.pop_front();
            lock.unlock();
            (*task)();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<int()>*> queue_;
};

}  // namespace

int start(const std::vector<std::string>& argv, const StartOptions& options) {
    if (argv.empty()) throw ValueError("empty command");
    const auto program = which(argv[0]);
    if (!program) OSError::raise(ENOENT, argv[0]);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_block(options.env);
    const auto cargs = c_strings(args);
    const auto cenv = c_strings(env);
    const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file;
    return LastingStarter::instance().fork_child([&] {
        Pipe report;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) OSError::raise(errno, argv[0]);
        if (pid == 0) {
            exec_lasting_child(program->c_str(), cargs.data(), cenv.data(), output.c_str(), options.inherited, parent,
                               report.fd[1]);
        }
        report.close_write();
        int failure = 0;
        ssize_t got;
        while ((got = ::read(report.fd[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (got == sizeof failure) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            OSError::raise(failure, argv[0]);
        }
        return static_cast<int>(pid);
    });
}

Result run(const std::vector<std::string>& argv, const Options& options) {
    Pipe in, out, err;
    SpawnActions fa;
    auto* a = &fa.actions;
    if (options.stdin_text) {
        posix_spawn_file_actions_adddup2(a, in.fd[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (options.capture_stdout) posix_spawn_file_actions_adddup2(a, out.fd[1], STDOUT_FILENO);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(a, err.fd[1], STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(a, options.cwd.c_str());
    // The child gets its three standard streams and nothing else of this process: no socket or
    // file that a thread opened without close-on-exec (a server's accepted connections) leaks.
    posix_spawn_file_actions_addclosefrom_np(a, STDERR_FILENO + 1);

    pid_t pid = options.limits ? spawn(limited(argv, *options.limits), *a, options.env, options.own_process_group)
                               : spawn(argv, *a, options.env, options.own_process_group);
    const pid_t target = options.own_process_group ? -pid : pid;

    in.close_read();
    out.close_write();
    err.close_write();
    if (!options.stdin_text) in.close_write();

    Result result;
    const std::string& input = options.stdin_text ? *options.stdin_text : std::string();
    std::size_t written = 0;
    if (in.fd[1] >= 0) {
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
        if (input.empty()) in.close_write();
    }
    long long deadline = options.timeout ? now_ms() + options.timeout->count() : -1;
    bool killed = false;
    char buffer[65536];

    while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
        pollfd fds[4];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1, idx_sig = -1;
        if (out.fd[0] >= 0) fds[idx_out = n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[idx_err = n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[idx_in = n++] = {in.fd[1], POLLOUT, 0};
        int sigfd = options.interruptible ? interrupt::wait_fd() : -1;
        if (sigfd >= 0) fds[idx_sig = n++] = {sigfd, POLLIN, 0};
        int wait = -1;
        if (deadline >= 0) wait = static_cast<int>(std::max(0LL, deadline - now_ms()));
        int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
        if (ready < 0 && errno != EINTR) break;
        if (options.interruptible && interrupt::pending()) {
            ::kill(target, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw Interrupted{};
        }
        if (deadline >= 0 && now_ms() >= deadline) {
            ::kill(target, SIGKILL);
            killed = true;
            break;
        }
        if (ready <= 0) continue;
        auto drain = [&](int idx, Pipe& p, std::string& sink) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.fd[0], buffer, sizeof buffer);
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                p.close_read();
            }
        };
        drain(idx_out, out, result.out);
        drain(idx_err, err, result.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write_without_sigpipe(in.fd[1], input.data() + written,
                                                input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.close_write();
        }
    }

    int status = 0;
    struct rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peak_rss_kb = usage.ru_maxrss;
    result.timed_out = killed;
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    } else {
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

namespace {

struct Prefetched {
    std::mutex mutex;
    std::map<std::vector<std::string>, std::shared_future<Result>> runs;
};

// Lives as long as the process: a run still going when the program ends is waited for by the
// future's destructor, not cut off.
Prefetched& prefetched() {
    static Prefetched p;
    return p;
}

}  // namespace

void prefetch(const std::vector<std::string>& argv, const Options& options) {
    Prefetched& p = prefetched();
    const std::lock_guard lock(p.mutex);
    if (p.runs.contains(argv)) return;
    const interrupt::SigintBlocked blocked;
    p.runs.emplace(argv, std::async(std::launch::async, [argv, options] { return run(argv, options); }).share());
}

Result run_prefetched(const std::vector<std::string>& argv, const Options& options) {
    std::shared_future<Result> started;
    {
        Prefetched& p = prefetched();
        const std::lock_guard lock(p.mutex);
        if (const auto it = p.runs.find(argv); it != p.runs.end()) {
            started = it->second;
            p.runs.erase(it);
        }
    }
    if (!started.valid()) return run(argv, options);
    try {
        return started.get();
    } catch (const Interrupted&) {
        // A Ctrl-C that the run has handled since cut the early start short: ask now.
        if (interrupt::pending()) throw;
        return run(argv, options);
    }
}

}  // namespace quvenor::core::process
