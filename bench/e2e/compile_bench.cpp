// compile_bench [-rows N] [-cols N] [-seed N] [-keep DIR] [-- QUVENOR_OPTIONS...]: generates a
// table with make_table, compiles it with quvenor (ZMKDEBUG=DEBUG) in a fresh folder and reports
// the wall time, quvenor's peak memory (VmHWM sampled every 0.1 s, and wait4's maximum resident
// size), each step's time and share (the spinner's records and the gaps between them), and how
// long each step waited for its heartbeat after its backend job had ended (the job's "start" and
// "end" records in the local backend's job log, read every 10 ms while quvenor runs).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Line {
    double at;  // seconds since the start of quvenor
    std::string text;
};

// The message of a debug record: "DATE TIME FILE PID LEVEL message"; the file is kept apart.
bool split_record(const std::string& line, std::string& file, std::string& message) {
    std::size_t pos = 0;
    std::string fields[5];
    for (auto& field : fields) {
        const std::size_t end = line.find(' ', pos);
        if (end == std::string::npos) return false;
        field = line.substr(pos, end - pos);
        pos = end + 1;
    }
    file = fields[2];
    message = line.substr(pos);
    return true;
}

long vm_hwm_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// The local backend's job log (<TMPDIR>/quvenor-*/local<pid>.log), read as it grows; every
// complete line is stamped with the time it was first seen. The folder goes when quvenor ends.
class JobLogTail {
public:
    JobLogTail(std::string tmpdir, pid_t pid) : tmpdir_(std::move(tmpdir)), name_("local" + std::to_string(pid) + ".log") {}

    void poll(double at) {
        std::error_code ec;
        if (path_.empty()) {
            for (const auto& entry : std::filesystem::directory_iterator(tmpdir_, ec)) {
                const auto candidate = entry.path() / name_;
                if (entry.path().filename().string().rfind("quvenor-", 0) == 0 && std::filesystem::exists(candidate, ec)) {
                    path_ = candidate.string();
                }
            }
            if (path_.empty()) return;
        }
        std::ifstream in(path_, std::ios::binary);
        if (!in.seekg(static_cast<std::streamoff>(offset_))) return;
        const std::string added((std::istreambuf_iterator<char>(in)), {});
        const std::size_t complete = added.rfind('\n');
        if (complete == std::string::npos) return;
        offset_ += complete + 1;
        std::size_t pos = 0;
        while (pos <= complete) {
            const std::size_t nl = added.find('\n', pos);
            lines.push_back({at, added.substr(pos, nl - pos)});
            pos = nl + 1;
        }
    }

    std::vector<Line> lines;

private:
    std::string tmpdir_, name_, path_;
    std::size_t offset_ = 0;
};

// One backend job as the job log shows it: its command and when its start and end were seen.
struct Job {
    std::string command;
    double start, end;
};

// The jobs of a job log's records "DATE TIME start LINE" and "DATE TIME end LINE: ENDING".
std::vector<Job> jobs_of(const std::vector<Line>& records) {
    std::vector<Job> jobs, running;
    for (const auto& r : records) {
        const std::size_t date = r.text.find(' '), time = r.text.find(' ', date + 1);
        if (time == std::string::npos) continue;
        const std::size_t kind_end = r.text.find(' ', time + 1);
        if (kind_end == std::string::npos) continue;
        const std::string kind = r.text.substr(time + 1, kind_end - time - 1);
        const std::string command = r.text.substr(kind_end + 1, r.text.find(' ', kind_end + 1) - kind_end - 1);
        if (kind == "start") running.push_back({command, r.at, r.at});
        if (kind != "end") continue;
        for (auto it = running.rbegin(); it != running.rend(); ++it) {
            if (it->command != command) continue;
            jobs.push_back({command, it->start, r.at});
            running.erase(std::next(it).base());
            break;
        }
    }
    return jobs;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "compile_bench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string here() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) fail("readlink");
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int err_fd,
          pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 100000, cols = 20, seed = 1;
    std::string keep;
    std::vector<std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            options.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: compile_bench [-rows N] [-cols N] [-seed N] [-keep DIR] [-- OPTIONS...]\n");
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "-rows") rows = std::atol(v.c_str());
        else if (a == "-cols") cols = std::atol(v.c_str());
        else if (a == "-seed") seed = std::atol(v.c_str());
        else if (a == "-keep") keep = v;
        else {
            std::fprintf(stderr, "compile_bench: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const std::string bin = here();  // <build>/bench/e2e
    const std::string bench_dir = bin.substr(0, bin.rfind('/'));
    const std::string build_root = bench_dir.substr(0, bench_dir.rfind('/'));
    std::string dir = keep;
    if (dir.empty()) {
        char tmpl[] = "/tmp/compile_bench.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) fail("mkdtemp");
        dir = tmpl;
    } else {
        ::mkdir(dir.c_str(), 0700);
    }
    if (::chdir(dir.c_str()) != 0) fail("chdir " + dir);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ZMKDEBUG=", 9) != 0 && std::strncmp(*e, "HOME=", 5) != 0 &&
            std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    }
    // A TMPDIR of the run's own, where the local backend's working folder and job log are found.
    const std::string tmpdir = dir + "/tmp";
    ::mkdir(tmpdir.c_str(), 0700);
    env.emplace_back("TMPDIR=" + tmpdir);
    // The run's folder is its home too: no login key of another service is in the way.
    env.emplace_back("ZMKDEBUG=DEBUG");
    env.emplace_back("HOME=" + dir);

    {
        const int table = ::open("table.csv", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (table < 0) fail("table.csv");
        pid_t pid;
        if (spawn({bin + "/make_table", std::to_string(rows), std::to_string(cols), std::to_string(seed)}, env, table,
                  -1, pid) != 0)
            fail("make_table");
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(table);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "compile_bench: make_table failed\n");
            return 1;
        }
    }

    std::vector<std::string> command = {build_root + "/quvenor", "table.csv", "-target", "label", "-y"};
    command.insert(command.end(), options.begin(), options.end());
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) fail("pipe");
    const int out_fd = ::open("quvenor.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const Clock::time_point start = Clock::now();
    if (spawn(command, env, out_fd, err_pipe[1], pid) != 0) fail("quvenor");
    ::close(err_pipe[1]);
    ::close(out_fd);

    std::vector<Line> lines;
    std::thread reader([&] {
        std::string pending;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) {
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                lines.push_back({at, pending.substr(0, nl)});
                pending.erase(0, nl + 1);
            }
        }
        if (!pending.empty()) lines.push_back({std::chrono::duration<double>(Clock::now() - start).count(), pending});
    });

    long sampled_kib = 0;
    int status = 0;
    rusage usage{};
    JobLogTail joblog(tmpdir, pid);
    for (int tick = 0;; ++tick) {
        if (tick % 10 == 0) sampled_kib = std::max(sampled_kib, vm_hwm_kib(pid));
        joblog.poll(std::chrono::duration<double>(Clock::now() - start).count());
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();

    std::ofstream log("quvenor.err");
    for (const auto& l : lines) log << l.text << '\n';

    // Steps: a spinner announces its text in the debug log and closes with the text + " done".
    struct Step {
        std::string name;
        double begin, end;
    };
    std::vector<Step> steps, open;
    const std::string suffix = " done";
    for (const auto& l : lines) {
        std::string file, message;
        if (!split_record(l.text, file, message)) continue;
        const bool closing =
            message.size() > suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!closing) {
            if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0) open.push_back({message, l.at, l.at});
            continue;
        }
        const std::string name = message.substr(0, message.size() - suffix.size());
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->name != name) continue;
            steps.push_back({name, it->begin, l.at});
            open.erase(std::next(it).base());
            break;
        }
    }

    std::printf("table: %ld rows x %ld columns (seed %ld), folder %s\n", rows, cols, seed, dir.c_str());
    std::printf("status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::printf("wall time: %.2f s\n", wall);
    std::printf("peak memory: VmHWM %.1f MiB sampled, %.1f MiB from wait4\n", sampled_kib / 1024.0,
                usage.ru_maxrss / 1024.0);
    std::printf("%-44s %9s %7s\n", "step", "seconds", "share");
    double cursor = 0;
    auto row = [&](const std::string& name, double seconds) {
        std::printf("%-44s %9.2f %6.1f%%\n", name.c_str(), seconds, wall > 0 ? 100.0 * seconds / wall : 0.0);
    };
    // Top-level steps in order; the gaps between them are the driver's own work.
    std::vector<Step> top;
    for (const auto& s : steps) {
        bool inside = false;
        for (const auto& t : steps) inside |= (&t != &s && t.begin <= s.begin && s.end <= t.end && (t.begin < s.begin || s.end < t.end));
        if (!inside) top.push_back(s);
    }
    std::sort(top.begin(), top.end(), [](const Step& a, const Step& b) { return a.begin < b.begin; });
    for (std::size_t i = 0; i < top.size(); ++i) {
        const std::string gap = i == 0 ? "(set-up)" : "(driver, after " + top[i - 1].name + ")";
        row(gap, top[i].begin - cursor);
        row(top[i].name, top[i].end - top[i].begin);
        cursor = top[i].end;
    }
    row("(final predictor and clean-up)", wall - cursor);
    for (const auto& s : steps) {
        if (std::find_if(top.begin(), top.end(), [&](const Step& t) { return t.begin == s.begin && t.name == s.name; }) == top.end())
            row("  inside: " + s.name, s.end - s.begin);
    }
    // Heartbeat waits: a job that started and ended inside one step, from its end to the step's
    // close (the innermost step that holds the whole job). A job whose start and end came in one
    // reading of the log took less than its 10 ms and cannot be placed.
    std::printf("%-44s %9s\n", "heartbeat wait after the job's end", "seconds");
    for (const auto& job : jobs_of(joblog.lines)) {
        if (job.end == job.start) continue;
        const Step* holder = nullptr;
        for (const auto& s : steps) {
            if (s.begin <= job.start && job.end <= s.end && (holder == nullptr || holder->begin <= s.begin)) holder = &s;
        }
        if (holder != nullptr) {
            std::printf("%-44s %9.2f\n", (holder->name + " (" + job.command + ")").c_str(), holder->end - job.end);
        }
    }
    if (joblog.lines.empty()) std::printf("(no job log seen)\n");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
