// compile_bench [-rows N] [-cols N] [-classes N] [-seed N] [-table NAME] [-keep DIR]
//               [-peers cleaned|nan|cleaned,nan] [-- QUVENOR_OPTIONS...]:
// generates a table with make_table (or, with -table iris|breast_cancer|wine|digits, writes that
// table of python3-sklearn with sklearn-table), compiles it with quvenor (ZMKDEBUG=DEBUG) in a
// fresh folder and reports the wall time, the peak memory (the proportional set sizes of quvenor
// and every process below it summed, sampled every 0.1 s, and wait4's maximum resident size, that
// of the largest process), each step's time and share (the spinner's records and the gaps between
// them), and how long each step waited after the last record of its work before it closed (the
// heartbeat wait of a build). For an RF build it then times python3-xgboost on the same table
// (bench/xgboost_peer.py, from the interpreter's start to its end, reading the table included)
// with the settings quvenor's build logged: depth, learning rate, round limit, the patience of its
// early stop (the rounds it trained past its best one, when it stopped before the limit) and the
// training share of its split; by default on the numbers quvenor trains on (the cleaning's), with
// -peers also (or only) with the table's empty fields as missing values. It reports quvenor's
// whole compile as a ratio to each, the time each side spent outside its boosting rounds, and
// both peaks.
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
#include <functional>
#include <map>
#include <sstream>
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

// The proportional set size (KiB) of a process: its resident pages, each page it shares with
// other processes divided among them.
long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        if (key == "Pss:") {
            long kib = 0;
            rollup >> kib;
            return kib;
        }
        rollup.ignore(1 << 20, '\n');
    }
    return 0;
}

// The proportional set sizes (KiB) of `root` and of every process below it, summed: the memory the
// tree holds, where the resident sizes would count the pages that forked workers share with their
// parent in each of them.
long tree_pss_kib(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');  // the command's name may hold spaces
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent) children[parent].push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    long total = 0;
    for (std::vector<pid_t> todo{root}; !todo.empty();) {
        const pid_t pid = todo.back();
        todo.pop_back();
        total += pss_kib(pid);
        todo.insert(todo.end(), children[pid].begin(), children[pid].end());
    }
    return total;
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

struct Run {
    int status = 0;
    double wall = 0;          // seconds
    long tree_peak_kib = 0;   // the process tree's proportional set size, sampled every 0.1 s
    long largest_kib = 0;     // wait4's maximum resident size: the largest process of the tree
    bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs `argv` to its end; `started` is called with its start time once it runs.
Run run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int err_fd,
                 const std::function<void(Clock::time_point)>& started) {
    pid_t pid;
    Run run;
    const Clock::time_point start = Clock::now();
    if (spawn(argv, env, out_fd, err_fd, pid) != 0) fail(argv[0]);
    started(start);
    rusage usage{};
    for (int tick = 0;; ++tick) {
        if (tick % 10 == 0) run.tree_peak_kib = std::max(run.tree_peak_kib, tree_pss_kib(pid));
        if (::wait4(pid, &run.status, WNOHANG, &usage) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.largest_kib = usage.ru_maxrss;
    return run;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// The value of the debug record "<key>: <value>", or "".
std::string logged(const std::vector<Line>& lines, const std::string& key) {
    for (const auto& l : lines) {
        std::string file, message;
        if (split_record(l.text, file, message) && message.rfind(key + ": ", 0) == 0) return message.substr(key.size() + 2);
    }
    return "";
}

// The training share of quvenor's split, from its predictor section ("70% : 30%"), in percent.
std::string training_percent() {
    std::ifstream out("quvenor.out");
    const std::string marker = "Training / Validation Split:";
    for (std::string line; std::getline(out, line);) {
        const std::size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::size_t digits = line.find_first_of("0123456789", at + marker.size());
        const std::size_t end = line.find('%', digits);
        if (digits != std::string::npos && end != std::string::npos) return line.substr(digits, end - digits);
    }
    return "";
}

// The rounds the build trained: the last round of its evaluation records "[i]\t...", plus one.
long rounds_trained(const std::vector<Line>& lines) {
    long rounds = 0;
    for (const auto& l : lines) {
        std::string file, message;
        if (!split_record(l.text, file, message) || message.empty() || message[0] != '[') continue;
        const std::size_t close = message.find("]\t");
        if (close != std::string::npos && close > 1 && message.find_first_not_of("0123456789", 1) == close)
            rounds = std::atol(message.c_str() + 1) + 1;
    }
    return rounds;
}

// The seconds quvenor's rounds took: from the first round's evaluation record to the last, with
// the first round taken as long as the mean of the others (its record comes at its end).
double rounds_seconds(const std::vector<Line>& lines) {
    std::vector<double> at;
    for (const auto& l : lines) {
        std::string file, message;
        if (!split_record(l.text, file, message) || message.empty() || message[0] != '[') continue;
        const std::size_t close = message.find("]\t");
        if (close != std::string::npos && close > 1 && message.find_first_not_of("0123456789", 1) == close)
            at.push_back(l.at);
    }
    if (at.size() < 2) return 0.0;
    const double rest = at.back() - at.front();
    return rest + rest / static_cast<double>(at.size() - 1);
}

// python3-xgboost doing the work of quvenor's RF road on table.csv (bench/xgboost_peer.py), with
// the settings the build logged, from the interpreter's start, once for each way of reading the
// empty fields in `peers` ("cleaned": the numbers quvenor trains on; "nan": empty fields as
// missing values). Prints each one's wall time, peak and time outside its rounds, and quvenor's
// as ratios to the first; false when a peer failed.
bool compare_with_python_xgboost(const std::vector<Line>& lines, bool headerless, const Run& quvenor,
                                 const std::vector<std::string>& env, const std::vector<std::string>& peers) {
    const std::string depth = logged(lines, "Max Tree Depth Allowed"), limit = logged(lines, "Max Ensemble Size Allowed"),
                      eta = logged(lines, "Learning Rate"), best = logged(lines, "Actual Best Tree Limit"),
                      train = training_percent();
    if (depth.empty() || limit.empty() || eta.empty() || best.empty() || train.empty()) {
        std::printf("python3-xgboost: (no RF build to compare with)\n");
        return true;
    }
    // A build that stopped before its limit trained its patience past its best round; one that
    // reached the limit shows no patience, and its peer trains every round too.
    const long trained = rounds_trained(lines);
    const long patience = trained < std::atol(limit.c_str()) ? trained - std::atol(best.c_str()) : 0;
    // As a user would run it, and with OpenMP's workers waiting passively, as quvenor runs XGBoost.
    std::vector<std::string> passive = env;
    const bool user_policy = std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("OMP_WAIT_POLICY=", 0) == 0; });
    if (!user_policy) passive.emplace_back("OMP_WAIT_POLICY=PASSIVE");
    std::printf("python3-xgboost, the build's settings (depth %s, eta %s, at most %s rounds, patience %ld%s, "
                "%s%% training):\n",
                depth.c_str(), eta.c_str(), limit.c_str(), patience,
                patience == 0 ? " (none: the build reached its limit)" : "", train.c_str());
    const double quvenor_rounds = rounds_seconds(lines);
    std::printf("  %-42s %9.2f s, of which rounds %.2f s, outside them %.2f s\n", "quvenor", quvenor.wall,
                quvenor_rounds, quvenor.wall - quvenor_rounds);
    bool first = true;
    for (const std::string& empty : peers) {
        const std::vector<std::string> peer = {"/usr/bin/python3", BENCH_SOURCE_DIR "/xgboost_peer.py", "table.csv",
                                               headerless ? "0" : "1", train, depth, eta, limit, std::to_string(patience),
                                               empty};
        std::string kept;  // the peer's last line: its rounds kept, its accuracy and its rounds' seconds
        auto timed = [&](const std::vector<std::string>& peer_env) {
            const int out_fd = ::open("peer.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const Run run = run_measured(peer, peer_env, out_fd, out_fd, [](Clock::time_point) {});
            ::close(out_fd);
            std::ifstream out("peer.out");
            for (std::string line; std::getline(out, line);) kept = line;
            return run;
        };
        const Run as_is = timed(env), waiting = user_policy ? as_is : timed(passive);
        if (!as_is.ok() || !waiting.ok()) {
            std::printf("python3-xgboost (%s): failed (peer.out)\n", empty.c_str());
            return false;
        }
        const Run& faster = as_is.wall <= waiting.wall ? as_is : waiting;
        std::istringstream fields(kept);
        std::string rounds_kept, accuracy;
        double peer_rounds = 0.0;
        fields >> rounds_kept >> accuracy >> peer_rounds;
        const std::string name = "python3-xgboost on " + std::string(empty == "nan" ? "NaN for empty fields" : "the cleaned numbers");
        std::printf("  %-42s %9.2f s, peak %.1f MiB, rounds %.2f s, outside them %.2f s\n", name.c_str(), faster.wall,
                    mib(faster.tree_peak_kib), peer_rounds, faster.wall - peer_rounds);
        if (!user_policy) std::printf("    (as the environment runs it %.2f s, with passive waits %.2f s)\n", as_is.wall, waiting.wall);
        std::printf("    rounds kept: quvenor %s of %ld trained; the peer %s, accuracy on every row %s\n", best.c_str(),
                    trained, rounds_kept.c_str(), accuracy.c_str());
        std::printf("  quvenor's whole compile / %s: %.2f\n", name.c_str(), quvenor.wall / faster.wall);
        if (first) {
            std::printf("  peak memory, quvenor's process tree / the peer's: %.1f MiB / %.1f MiB = %.2f\n",
                        mib(quvenor.tree_peak_kib), mib(faster.tree_peak_kib),
                        static_cast<double>(quvenor.tree_peak_kib) / static_cast<double>(std::max(faster.tree_peak_kib, 1L)));
        }
        first = false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = 100000, cols = 20, classes = 3, seed = 1;
    std::string keep, table_name;
    std::vector<std::string> options, peers = {"cleaned"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            options.assign(argv + i + 1, argv + argc);
            break;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: compile_bench [-rows N] [-cols N] [-classes N] [-seed N] [-table NAME] [-keep DIR] [-peers LIST] "
                                 "[-- OPTIONS...]\n");
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "-rows") rows = std::atol(v.c_str());
        else if (a == "-cols") cols = std::atol(v.c_str());
        else if (a == "-classes") classes = std::atol(v.c_str());
        else if (a == "-seed") seed = std::atol(v.c_str());
        else if (a == "-keep") keep = v;
        else if (a == "-table") table_name = v;
        else if (a == "-peers") {
            peers.clear();
            std::istringstream names(v);
            for (std::string name; std::getline(names, name, ',');) {
                if (name != "cleaned" && name != "nan") {
                    std::fprintf(stderr, "compile_bench: -peers takes cleaned, nan or both, not %s\n", name.c_str());
                    return 2;
                }
                peers.push_back(name);
            }
        } else {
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

    // The table: make_table's, or a sklearn table (digits headerless, its class last).
    const bool headerless = table_name == "digits";
    {
        const int table = ::open("table.csv", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (table < 0) fail("table.csv");
        const std::vector<std::string> maker =
            table_name.empty()
                ? std::vector<std::string>{bin + "/make_table", std::to_string(rows), std::to_string(cols),
                                           std::to_string(seed), std::to_string(classes)}
                : std::vector<std::string>{build_root + "/sklearn-table", table_name, "table.csv"};
        pid_t pid;
        if (spawn(maker, env, table, -1, pid) != 0) fail(maker[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(table);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "compile_bench: %s failed\n", maker[0].c_str());
            return 1;
        }
    }

    std::vector<std::string> command = {build_root + "/quvenor", "table.csv", "-y"};
    if (headerless) {
        command.push_back("-headerless");
    } else {
        command.insert(command.end(), {"-target", "label"});
    }
    command.insert(command.end(), options.begin(), options.end());
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) fail("pipe");
    const int out_fd = ::open("quvenor.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<Line> lines;
    std::thread reader;
    const auto read_records = [&](Clock::time_point start) {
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
    };
    const Run quvenor = run_measured(command, env, out_fd, err_pipe[1], [&](Clock::time_point start) {
        ::close(err_pipe[1]);
        ::close(out_fd);
        reader = std::thread(read_records, start);
    });
    const double wall = quvenor.wall;
    reader.join();

    std::ofstream log("quvenor.err");
    for (const auto& l : lines) log << l.text << '\n';

    // Steps: a spinner announces its text in the debug log and closes with the text + " done".
    // A step's job writes its own records, from other files than the spinner's messages.cpp; the
    // last of them before the step closes marks the job's end.
    struct Step {
        std::string name;
        double begin, end, last_job_record;
    };
    std::vector<Step> steps, open;
    const std::string suffix = " done";
    double last_job_record = -1;
    for (const auto& l : lines) {
        std::string file, message;
        if (!split_record(l.text, file, message)) continue;
        if (file != "messages.cpp") last_job_record = l.at;
        const bool closing =
            message.size() > suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (!closing) {
            if (message.size() > 3 && message.compare(message.size() - 3, 3, "...") == 0)
                open.push_back({message, l.at, l.at, -1});
            continue;
        }
        const std::string name = message.substr(0, message.size() - suffix.size());
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->name != name) continue;
            steps.push_back({name, it->begin, l.at, last_job_record});
            open.erase(std::next(it).base());
            break;
        }
    }

    if (table_name.empty()) {
        std::printf("table: %ld rows x %ld columns, %ld classes (seed %ld), folder %s\n", rows, cols, classes, seed,
                    dir.c_str());
    } else {
        std::printf("table: %s (python3-sklearn), folder %s\n", table_name.c_str(), dir.c_str());
    }
    const int status = quvenor.status;
    std::printf("status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::printf("wall time: %.2f s\n", wall);
    std::printf("peak memory: process tree %.1f MiB (proportional set sizes, sampled), "
                "largest process %.1f MiB from wait4\n",
                mib(quvenor.tree_peak_kib), mib(quvenor.largest_kib));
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
    // Heartbeat waits: for each step whose work wrote records of its own (a build's job does), from
    // the last of them to the step's close.
    std::printf("%-44s %9s\n", "from the step's last record to its close", "seconds");
    for (const auto& s : steps) {
        if (s.last_job_record > s.begin) std::printf("%-44s %9.3f\n", s.name.c_str(), s.end - s.last_job_record);
    }
    return quvenor.ok() && compare_with_python_xgboost(lines, headerless, quvenor, env, peers) ? 0 : 1;
}
