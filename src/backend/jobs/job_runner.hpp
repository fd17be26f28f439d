// The job runner: runs one compute command of the command table as a job on a worker thread of
// this process, with the job's output captured in memory, and offers the small interface of a
// process launcher: Popen starts a job, and its Process handle waits for it, polls it and marks it
// terminated or killed.
//
// Each job writes to a JobIO of its own (two mutex-guarded buffers); no process-wide stream is
// swapped, so jobs started from inside a job simply get fresh buffers. What a library writes to
// descriptors 1 and 2 is not captured. The worker thread is detached and catches everything that
// leaves the command: a returned status or an ExitRequest ends the job with that status, any other
// failure ends it with its kind and text. The command's records name the process's program
// (core::commands::program()). The buffers, flags and end record are shared between
// the handle and the worker, so a job that was terminated but still runs touches no freed memory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/jobs/job_line.hpp"
#include "backend/jobs/job_log.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"

namespace quvenor::jobs {

// No command of the name the job line asks for.
class ModuleNotFoundError : public core::Error {
public:
    explicit ModuleNotFoundError(const std::string& message) : Error("ModuleNotFoundError", message) {}
};

// Finds a command by name (nullptr when there is none).
using CommandLookup = std::function<core::commands::CommandFn(std::string_view name)>;
// The core's command table.
CommandLookup command_table();

namespace detail {
struct JobState;
}

// How an ended job ended: its status, or the failure that left the command; and what ended its
// work when the command's failure path ran (JobIO::failure).
struct JobEnd {
    std::optional<int> status;       // nothing when a failure left the command
    core::ErrorInfo failure;         // the failure; empty kind when there was none
    bool failed() const { return !status || *status != 0; }
};

class Process {
public:
    // Waits for the end of the job and returns everything it wrote to its output stream ("" when
    // nothing); its error stream is never returned. Waits in steps of 0.5 s; after each step a
    // terminated job's output so far is returned at once and a killed job gives "killed". A job that
    // ends within the first step gives its output whatever the flags say. Ctrl-C ends the wait with
    // core::Interrupted and leaves the job running.
    std::string communicate();
    // As communicate, for a job that another job started: the wait watches no Ctrl-C, since a job
    // runs to its end whatever the front end's handler does.
    std::string communicate_nested();
    // Waits at most `limit` for the end of the job and says whether it has ended; Ctrl-C ends the
    // wait with core::Interrupted, unless `ctrl_c_ends_wait` is false.
    bool wait(std::chrono::milliseconds limit, bool ctrl_c_ends_wait = true) const;
    // −9 for a killed job; 0 for a job that has ended or was terminated; nothing while it runs.
    std::optional<int> poll() const;
    // How the job ended; nothing while it runs.
    std::optional<JobEnd> end() const;
    // Mark the job terminated or killed; the worker thread goes on until its command returns.
    void terminate();
    void kill();
    // Asks the job, and the jobs it started, to stop at their next safe point (core/stop.hpp).
    void request_stop();

    const std::string& line() const noexcept;

    // The same job.
    bool operator==(const Process&) const = default;

private:
    std::string communicate(bool (*wait)(int fd, std::chrono::milliseconds timeout));

    explicit Process(std::shared_ptr<detail::JobState> shared) : shared_(std::move(shared)) {}
    friend Process Popen(const JobLine&, const CommandLookup&, std::shared_ptr<JobLog>);

    std::shared_ptr<detail::JobState> shared_;
};

// Starts the command named by the base name of the line's first word (".//split_trainval" runs
// `split_trainval`) with the remaining words as its arguments. An unknown or empty name is a
// ModuleNotFoundError ("No module named 'x'") and starts nothing. With a job log, the worker
// appends "<time> start <line>" when the job begins and, when it ends, the job's error-stream
// text followed by "<time> end <line>: status <n>" or "<time> end <line>: <Kind>: <message>".
Process Popen(const JobLine& line, const CommandLookup& lookup = command_table(), std::shared_ptr<JobLog> joblog = nullptr);

}  // namespace quvenor::jobs
