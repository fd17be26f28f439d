// boost_load_bench [-runs N]: the digits build job (`ostrelle measured_xgboost` on the split of
// python3-sklearn's digits table) with XGBoost's default thread count, with one thread, and with
// OpenMP's workers spinning (OMP_WAIT_POLICY=ACTIVE, the library's own default), each on an
// otherwise idle machine and with one busy process per core running beside it. Prints the median
// of N runs (default 3; one run, cut at 120 s, for the spinning workers beside the busy processes)
// and the default's time as a multiple of the one-thread time.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "boost_load_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string build_root() {
    char buf[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) fail("readlink");
    std::string path(buf, static_cast<std::size_t>(n));
    // Each pass cuts the last path component: /b/bench/e2e/boost_load_bench becomes /b/bench/e2e,
    // then /b/bench, then /b.
    for (int up = 0; up < 3; ++up) path = path.substr(0, path.rfind('/'));  // <build>/bench/e2e/boost_load_bench
    return path;
}

// Starts argv[0], which must be a path since posix_spawn does not search PATH, with all three
// standard streams on /dev/null so that its output stays out of the report. The caller owns the
// returned pid and has to reap it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // These arrays only point into the strings of argv and env, which outlive the posix_spawn
    // call; both need a closing null pointer.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fail("cannot start " + argv[0]);
    return pid;
}

// Seconds of a run of `argv`, or -1 when it failed or was cut at `limit` seconds.
double timed(const std::vector<std::string>& argv, const std::vector<std::string>& env, double limit) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(argv, env);
    int status = 0;
    // Polling instead of a blocking wait is what allows the cut at the limit; it can add about 5
    // ms to a measured time.
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        // Tested after waitpid, so a process that has already ended is still timed normally even
        // if the limit has just passed.
        if (std::chrono::duration<double>(Clock::now() - start).count() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Takes a copy because it sorts, and needs at least one value. Three values give the one at index
// 1; an even count gives the upper of the middle two, so four give index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    // atoi turns text that is not a number into 0, which max raises to one run; any other form of
    // arguments leaves the default of 3.
    if (argc == 3 && std::string(argv[1]) == "-runs") runs = std::max(1, std::atoi(argv[2]));
    const std::string root = build_root();
    // A writable array, because mkdtemp replaces the X characters in place and the folder's name
    // is then read from it.
    char tmpl[] = "/tmp/boost_load_bench.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) fail("mkdtemp");
    const std::filesystem::path dir = tmpl;
    const auto file = [&](const char* name) { return (dir / name).string(); };

    // The base environment has no OpenMP settings of its own.
    std::vector<std::string> env;
    // Inherited OMP_ variables are dropped, otherwise they would change the "default threads" case
    // and mix with the settings the other cases add.
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OMP_", 4) != 0) env.emplace_back(*e);
    }
    if (timed({root + "/sklearn-table", "digits", file("digits.csv")}, env, 60) < 0) fail("sklearn-table digits");
    if (timed({root + "/ostrelle", "split_trainval", file("val.csv"), "-inputfile", file("digits.csv"), "-trainfile",
               file("train.csv")},
              env, 120) < 0)
        fail("split_trainval");
    // A copy is set aside because build puts it back over model.okt before each run, so that every
    // run starts from the same file.
    std::filesystem::copy_file(file("model.okt"), file("split.okt"));
    const auto build = [&](const std::vector<std::string>& extra, double limit) {
        // Restoring the file happens before timed starts its clock, so the copy is not part of the
        // result.
        std::filesystem::copy_file(file("split.okt"), file("model.okt"), std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> e = env;
        e.insert(e.end(), extra.begin(), extra.end());
        return timed({root + "/ostrelle", "measured_xgboost", file("model.pt"), file("train.csv"), file("val.csv")}, e,
                     limit);
    };

    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    // The order matters: index 2 is treated as the spinning case below, and the closing ratios
    // divide index 0 by index 1.
    const Case cases[] = {{"default threads", {}},
                          {"OMP_NUM_THREADS=1", {"OMP_NUM_THREADS=1"}},
                          {"default threads, OMP_WAIT_POLICY=ACTIVE", {"OMP_WAIT_POLICY=ACTIVE"}}};
    // hardware_concurrency may return 0 when the count is unknown; at least one busy process is
    // then still started.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("digits build job (measured_xgboost), median of %d runs, seconds; %u cores\n", runs, cores);
    std::printf("%-42s %10s %22s\n", "", "idle", "one busy process/core");
    double results[3][2] = {};
    // The idle pass comes first, with busy left empty; the second pass keeps its busy processes
    // running through all three cases.
    for (int loaded = 0; loaded < 2; ++loaded) {
        std::vector<pid_t> busy;
        if (loaded) {
            // These shell loops never end by themselves, so they must be killed and reaped after
            // the cases.
            for (unsigned c = 0; c < cores; ++c) busy.push_back(spawn({"/bin/sh", "-c", "while :; do :; done"}, env));
        }
        for (int i = 0; i < 3; ++i) {
            const bool spinning = i == 2;
            std::vector<double> times;
            for (int r = 0; r < (spinning && loaded ? 1 : runs); ++r) times.push_back(build(cases[i].env, spinning ? 120 : 600));
            // One failed or cut run marks the whole case as -1. Without this test the median could
            // hide it: -1, 5 and 6 would give 5.
            results[i][loaded] = std::any_of(times.begin(), times.end(), [](double t) { return t < 0; }) ? -1 : median(times);
        }
        for (const pid_t pid : busy) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    for (int i = 0; i < 3; ++i) {
        std::printf("%-42s", cases[i].name);
        for (int loaded = 0; loaded < 2; ++loaded) {
            if (results[i][loaded] < 0) {
                // Both formats keep the widths of the header, 10 for the idle column and 22 for
                // the loaded one.
                std::printf(loaded ? " %22s" : " %10s", "> 120 (cut)");
            } else {
                std::printf(loaded ? " %22.2f" : " %10.2f", results[i][loaded]);
            }
        }
        std::printf("\n");
    }
    for (int loaded = 0; loaded < 2; ++loaded) {
        // A ratio is printed only when both cases have a time, which also keeps -1 out of the
        // division; 12 s against 8 s would print 1.50.
        if (results[0][loaded] > 0 && results[1][loaded] > 0)
            std::printf("default / one thread, %s: %.2f\n", loaded ? "beside the busy processes" : "idle",
                        results[0][loaded] / results[1][loaded]);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
