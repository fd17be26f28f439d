// The per-user backends: one backend server process per user, each in a sandbox of its own
// (sandbox.hpp), started when the user asks for it on a free loopback port, whose socket the
// service binds and hands in with the backends' TLS key (descriptors 3 and 4), stopped on request
// and when the service ends, however it ends. Where no sandbox can be made, none is started.
// A backend serves one run of its user at a time: the login session that started it holds it
// until the backend is stopped, by a terminate, after it has been idle for the idle limit, once
// its run is gone while another run waits, or at once when its user's folder passes its limit or
// its job takes the state folder's file system under the service's reserve (disk_reserve.hpp). A
// start of another session waits meanwhile, up to the hold limit, and is let in as soon as the
// backend is free. Sessions are named by their token's digest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloudservice/disk_reserve.hpp"
#include "cloudservice/folder_tally.hpp"
#include "cloudservice/sandbox.hpp"
#include "cloudservice/uid_block.hpp"

namespace quvenor::cloudservice {

// Paths may be relative; the pool makes them absolute.
// How long a run may keep its account's backend, and another run wait for it.
struct BackendTimes {
    // A backend that has run nothing and whose holder has asked the service for nothing for this
    // long is stopped: its run has ended without a terminate.
    std::chrono::milliseconds idle_limit{std::chrono::minutes(15)};
    // A start of another session waits this long at most for the backend to be free.
    std::chrono::milliseconds hold_limit{std::chrono::minutes(10)};
    // While a start waits, a backend that has run nothing, held no connection and whose holder has
    // asked the service for nothing for this long is stopped: its run is gone.
    std::chrono::milliseconds gone_limit{std::chrono::minutes(1)};
};

struct BackendSettings {
    std::string program;     // the backend server program
    std::string state_root;  // the state folder, hidden from the backends but for what they need
    std::string users_root;  // -usersdir: the users' folders
    std::string pemdir;      // -pemdir: the backends' TLS key pair
    std::string logdir;      // -logdir: job logs and each backend's console output
    std::string databases;   // <databases>/<userid>/users.csv: a backend's RPCSERVER_USERDB
    std::string record;      // the record of the running backends (backend_record.hpp)
    std::chrono::milliseconds start_limit{20000};
    std::chrono::milliseconds stop_limit{10000};
    BackendTimes times;
    SandboxLimits limits;
    // The starts that wait at the same time, for all accounts together and for each account;
    // beyond either, a start of a busy account is refused at once. The share of each account keeps
    // one account's many sessions from taking every place.
    std::size_t max_waiting = 32;
    std::size_t max_waiting_per_account = 4;
    // Whether each user's folder is a file system of her own (user_spaces.hpp), whose size the
    // kernel bounds: then no folder is measured and no job stopped for its folder or the reserve.
    bool kernel_bounds_folders = false;
};

class BackendPool {
public:
    // First stops the backends that the record names and that an earlier service of the same
    // folder, ended without stopping them, left: each must still be the backend program with
    // this folder's arguments, and its parent no running service.
    explicit BackendPool(BackendSettings settings);
    // Stops every backend.
    ~BackendPool();
    BackendPool(const BackendPool&) = delete;
    BackendPool& operator=(const BackendPool&) = delete;

    // The port of the user's backend for the run of the login session `session`. When none runs,
    // starts one for the session and returns once its port accepts connections; where no sandbox
    // can be made, that is a RuntimeError that says why; a start that exits at once is retried
    // once on another port. While the backend serves another
    // session's run, waits until it is free, up to the hold limit; none when it is not free by
    // then, when `left()` says the asking client has gone meanwhile, or when too many starts wait,
    // of all accounts or of the user's.
    // A backend that does not accept connections within the start limit is killed, and that is a
    // RuntimeError, as is a program that cannot be started.
    std::optional<int> start(const std::string& userid, const std::string& session,
                             const std::function<bool()>& left);

    // Stops the user's backend: SIGTERM, then SIGKILL once the stop limit has passed. False when
    // none runs, and when `session` held an earlier backend of the user, whose run has ended:
    // the backend that runs now serves another run. Each backend also ends with the service
    // (SIGTERM, a parent-death signal).
    bool terminate(const std::string& userid, const std::string& session);

    // A request of `session` for the user's files: the run that holds the backend is alive.
    void touch(const std::string& userid, const std::string& session);
    // The session that holds the user's backend; empty when none runs.
    std::string holder(const std::string& userid);
    // Why the service stopped the backend that `session` held, at once for its folder's limit or
    // the reserve ("stopped the backend of <userid> and its job: <cause>"), until the user's next
    // start; none when it was not so stopped.
    std::optional<std::string> stop_cause(const std::string& userid, const std::string& session);

    // Why no backend can start on this machine (sandbox.hpp), or none.
    const std::optional<std::string>& sandbox_problem() const noexcept { return sandbox_problem_; }
    const SandboxLimits& limits() const noexcept { return settings_.limits; }
    // The free space that the service keeps on the file system of the users' folders.
    const DiskReserve& reserve() const noexcept { return reserve_; }
    // What each user's folder takes, as the starts and the measurements of running backends last
    // found it and the service's own stores changed it.
    FolderTally& folders() noexcept { return folders_; }
    // Whether each sandbox runs as a uid of its own (the service is root).
    bool own_uids() const noexcept { return programs_.own_uids; }
    // Whether each sandbox's System V IPC is bounded by limits of its own (sandbox.hpp).
    bool ipc_limits() const noexcept { return programs_.ipc_limits; }

    // Makes starts in progress give up at once; the service is ending.
    void begin_shutdown();
    // Stops every backend, all at the same time.
    void terminate_all();

private:
    struct Backend {
        int pid = -1;   // -1: none runs
        int port = 0;
        bool busy = false;  // being started or stopped; others wait
        std::string holder;                   // the session whose run it serves
        std::deque<std::string> former;       // the latest sessions whose hold has ended
        std::uint64_t runtime = 0;            // the processor time of its processes when last looked at
        std::uint64_t measured_runtime = ~std::uint64_t(0);  // that time when its usage was last measured
        std::uint64_t usage = 0;              // what its folder and its open files took then
        std::chrono::steady_clock::time_point active;  // when it or its holder last did something
        std::size_t waiting = 0;                       // starts of other sessions that wait for it
        // At the reserve's look before, while under it: what its files open for writing took,
        // and its usage as the walks had found it.
        std::optional<std::uint64_t> written_seen;
        std::optional<std::uint64_t> usage_seen;
        // The session whose backend the service stopped for a cause, and the cause.
        std::string stopped_holder;
        std::string stop_cause;
    };
    struct Started {
        int pid;
        int port;
        std::uint64_t usage;  // what its user's folder took as it started
    };

    // The command line of a backend on `port`.
    std::vector<std::string> command(const std::string& port) const;
    bool is_leftover(int pid) const;
    std::string folder_of(const std::string& userid) const;
    std::string job_log_of(const std::string& userid) const;
    // Rewrites the record (mutex_ held); a record that cannot be written leaves the backends to
    // their parent-death signal.
    void record_running();
    Started launch(const std::string& userid);
    // Sends SIGTERM to the backend of each sandbox, then waits until they end, killing those left
    // when the stop limit has passed.
    void stop_processes(const std::vector<int>& pids) const;
    // Whether the backend still runs; reaps it when it has ended, which ends the hold.
    static bool running(Backend& backend);
    static void release(Backend& backend);
    enum class Stopping { Gracefully, AtOnce };  // SIGTERM and the stop limit, or SIGKILL
    // Stops `backend` (mutex_ held by `lock`, released meanwhile).
    void stop(Backend& backend, std::unique_lock<std::mutex>& lock, Stopping how = Stopping::Gracefully);
    // Stops the backends that have been idle for the idle limit, and those whose run is gone while
    // another waits (mutex_ held by `lock`).
    void stop_idle(std::unique_lock<std::mutex>& lock);
    // Where the folders are counted: kills the backends whose user's folder has grown past its
    // limit, their jobs with them, and says why in their job logs (mutex_ held by `lock`, released
    // while the folders are measured).
    void stop_overfull(std::unique_lock<std::mutex>& lock);
    // Where the folders are counted: while the file system is under the reserve and its free space
    // falls, kills the backends whose processes' files open for writing, or whose folders as the
    // last walks found them, have grown since the look before (mutex_ held by `lock`, released
    // meanwhile). It walks no folder.
    void stop_over_reserve(std::unique_lock<std::mutex>& lock);
    // What the user's folder and the files her sandbox `pid` holds open take of the file system.
    std::uint64_t usage_of(const std::string& userid, int pid);
    // Kills `backend` at once for `cause`, which goes to its job log and the service's standard error.
    void stop_for(const std::string& userid, Backend& backend, const std::string& cause,
                  std::unique_lock<std::mutex>& lock);
    void reap_loop();
    // Looks at the free space ten times a second, on a thread of its own, so that no walk of a
    // large folder keeps it from stopping a job that fills the disk; where the folders are counted.
    void reserve_loop();

    BackendSettings settings_;
    SandboxPrograms programs_;
    std::optional<std::string> sandbox_problem_;
    std::optional<UidBlock> uids_;  // where each sandbox runs as a uid of its own
    DiskReserve reserve_;
    FolderTally folders_;
    std::uint64_t users_device_;  // the device of the users' folders
    std::uint64_t last_free_ = ~std::uint64_t(0);  // the free space at the reserve's last look
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Backend> backends_;
    std::size_t waiting_ = 0;  // the starts that wait, for all accounts
    std::atomic<bool> shutting_down_{false};
    bool reaper_stop_ = false;
    std::condition_variable stopping_;  // wakes the two threads below when the pool ends
    std::thread reaper_;
    std::thread reserve_watch_;
};

}  // namespace quvenor::cloudservice
