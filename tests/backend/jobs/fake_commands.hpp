// Stand-in compute commands for the job runner and operation tests, and the gate that holds a
// job until the test releases it.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/jobs/job_runner.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"

namespace quvenor::jobs::testing {

// Open or shut; `held` jobs wait on it. Each test resets it.
class Gate {
public:
    void reset() {
        std::lock_guard lock(mutex_);
        started_ = finished_ = 0;
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        ++started_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void finish() {
        std::lock_guard lock(mutex_);
        ++finished_;
        cv_.notify_all();
    }
    void await_started(int n = 1) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return started_ >= n; });
    }
    void await_finished(int n = 1) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return finished_ >= n; });
    }
    int finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int started_ = 0, finished_ = 0;
    bool open_ = false;
};

inline Gate gate;

// The arguments of every `record` job, in order.
inline std::mutex recorded_mutex;
inline std::vector<std::vector<std::string>> recorded;

inline std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : "|") + a;
    return s;
}

// Prints its arguments joined by "|" and writes a line to its error stream.
inline int echo(const std::vector<std::string>& args, core::commands::JobIO& io) {
    io.out << joined(args) << '\n';
    io.err << "echo-err\n";
    return 0;
}
inline int silent(const std::vector<std::string>&, core::commands::JobIO&) { return 0; }
inline int record(const std::vector<std::string>& args, core::commands::JobIO& io) {
    std::lock_guard lock(recorded_mutex);
    recorded.push_back(args);
    io.out << "recorded\n";
    return 0;
}
// Fails as the compute commands do: its text, then an exit request of status -1.
inline int exits(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << "partial\n";
    io.err << "Processing ended due to: no table\n";
    throw core::ExitRequest{-1};
}
inline int raises(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << "before\n";
    throw core::ValueError("bad table");
}
// Prints "so far", waits at the gate, prints "after".
inline int held(const std::vector<std::string>&, core::commands::JobIO& io) {
    io.out << "so far\n";
    gate.pass();
    io.out << "after\n";
    gate.finish();
    return 0;
}
// Tells whether SIGINT is blocked in the job's thread.
inline int sigint_mask(const std::vector<std::string>&, core::commands::JobIO& io) {
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    io.out << (sigismember(&mask, SIGINT) == 1 ? "blocked\n" : "open\n");
    return 0;
}
// Runs `echo inner` as a job of its own, as the rigorous build runs its split and builds.
inline int nested(const std::vector<std::string>&, core::commands::JobIO& io);

inline core::commands::CommandFn find_fake(std::string_view name) {
    static const std::map<std::string, core::commands::CommandFn, std::less<>> table = {
        {"echo", echo}, {"silent", silent}, {"record", record}, {"exits", exits},
        {"raises", raises}, {"held", held}, {"nested", nested}, {"sigint_mask", sigint_mask}};
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second;
}

inline int nested(const std::vector<std::string>&, core::commands::JobIO& io) {
    JobLine inner;
    inner.literal(".//echo").literal("inner");
    Process job = Popen(inner, find_fake);
    io.out << "outer got: " << job.communicate();
    return 0;
}

}  // namespace quvenor::jobs::testing
