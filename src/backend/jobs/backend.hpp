// The backend: the module state of one process and the operations that a front end calls, directly
// in local mode or as remote methods of the standalone server. Every operation that does work
// checks the session token, builds one job line of one compute command from its arguments, waits
// while a job runs (0.1 s steps, Ctrl-C ends the wait) and starts its job with the job runner,
// logging it to `<LOGDIR>/<userid>.log`:
//  - measuring, estimating and export operations wait for their job and return what it printed
//    (a job that was killed gives "killed"); `splittrainval` returns true;
//  - building operations return true at once, and the caller polls `isBusy`.
// A failing command makes no error of the operation; everything else (a refused token, a refused
// argument, a job log that cannot be opened) is raised before any job starts.
//
// Each operation is one row of the operation table (operations.hpp): its command, its answer, its
// parameters with their defaults and its job line; `perform` runs any row. Arguments that the
// caller leaves out (a default-constructed NumArg or Truth) take the row's defaults.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/jobs/job_line.hpp"
#include "backend/jobs/job_runner.hpp"
#include "backend/jobs/operations.hpp"
#include "backend/jobs/user_store.hpp"
#include "backend/jobs/version.hpp"

namespace quvenor::jobs {

class Backend {
public:
    explicit Backend(CommandLookup lookup = command_table());
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // The start-up sets the user store and the job-log folder (init in local mode, the server
    // program otherwise); token operations before that fail.
    void set_database(std::shared_ptr<const UserStore> store);
    void set_logdir(std::string logdir);

    // ABOUTSTR, VERSION, and whether the job held in PROCESS still runs (an ended job is forgotten).
    const std::string& about() const { return ABOUTSTR; }
    double version() const { return VERSION; }
    bool isBusy();
    // Waits at most `limit` for the end of the job held in PROCESS, at once when there is none;
    // Ctrl-C ends the wait with core::Interrupted (unless `ctrl_c_ends_wait` is false). Callers in
    // this process ask isBusy afterwards.
    void wait_while_busy(std::chrono::milliseconds limit, bool ctrl_c_ends_wait = true);
    // Asks the job held in PROCESS to stop at its next safe point and waits at most `limit` for its
    // end (Ctrl-C does not cut the wait short); at once when there is none.
    void stop_job(std::chrono::milliseconds limit);

    // How the job started last ended, for the token's user: {"ended": whether it has ended,
    // "failed": whether it ended with a status other than 0 or with a failure, "kind" and
    // "reason": the failure that ended its work (its "Processing ended due to: " text), or for a
    // status without one, kind "" and reason "exit status N"}. Before any job: not ended.
    core::Value lastJob(const std::string& token);

    // Runs the operation `op` for the token's user with `args` (in the row's parameter order,
    // after the token) and answers as the row says: the job's printed text or true.
    core::Value perform(const Operation& op, const std::string& token, const std::vector<Argument>& args);

    // For the server's stop functions, under the backend's lock: sets SERVERTERMINATE and returns
    // the job held in PROCESS, which is forgotten when `forget` is true.
    std::optional<Process> stop(bool forget);
    bool server_terminate() const;

private:
    struct User {
        std::string userid;
        std::string userdir;
    };
    // The token check and the user folder; no other step happens before them.
    User authenticate(const std::string& token) const;
    // Waits while a job runs, opens the user's job log and starts the job as PROCESS.
    Process start(const User& user, const JobLine& line);
    std::string run_sync(const User& user, const JobLine& line);
    bool busy_locked();

    const CommandLookup lookup_;
    const std::string ABOUTSTR;
    mutable std::mutex mutex_;  // guards the state below
    std::optional<Process> PROCESS;
    std::optional<Process> LAST;  // the job started last, kept after it ended
    std::shared_ptr<const UserStore> database;
    std::optional<std::string> LOGDIR;
    bool SERVERTERMINATE = false;
};

}  // namespace quvenor::jobs
