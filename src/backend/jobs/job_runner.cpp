#include "backend/jobs/job_runner.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include "backend/jobs/interruptible_wait.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/pytext.hpp"
#include "core/stop.hpp"

namespace quvenor::jobs {

namespace {

constexpr std::chrono::milliseconds kJoinStep{500};

// An unbuffered stream buffer whose every write and read excludes the others, so the worker, the
// stop functions and communicate may touch it from different threads.
class LockedBuffer : public std::streambuf {
public:
    void write(std::string_view text) {
        std::lock_guard lock(mutex_);
        text_ += text;
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        write(std::string_view(&ch, 1));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        write(std::string_view(s, static_cast<std::size_t>(n)));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace

// What the handle and the worker share; it lives as long as either of them.
struct detail::JobState {
    JobState(std::string text, core::stop::Request stop_request)
        : line(std::move(text)), stop(std::move(stop_request)), end_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (end_fd < 0) core::OSError::raise(errno);
    }
    ~JobState() { ::close(end_fd); }
    JobState(const JobState&) = delete;
    JobState& operator=(const JobState&) = delete;

    void finish(JobEnd how) noexcept {
        ending = std::move(how);
        ended.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(end_fd, &one, sizeof one);
    }

    const std::string line;
    LockedBuffer out_buffer, err_buffer;
    std::ostream out{&out_buffer}, err{&err_buffer};
    std::atomic<bool> terminated{false}, killed{false}, ended{false};
    const core::stop::Request stop;  // the job's stop request, bound to its thread
    const int end_fd;  // readable once the job has ended
    JobEnd ending;     // written once, before `ended` is set
};

namespace {

// Appends a record to the job log, if there is one; a record that cannot be made is lost.
template <typename MakeRecord>
void log_record(const std::shared_ptr<JobLog>& joblog, MakeRecord make) noexcept {
    if (!joblog) return;
    try {
        joblog->append(make());
    } catch (...) {
    }
}

void run_job(std::shared_ptr<detail::JobState> job, core::commands::CommandFn command, std::vector<std::string> args,
             std::shared_ptr<JobLog> joblog) noexcept {
    log_record(joblog, [&] { return log_timestamp() + " start " + job->line + "\n"; });
    const core::stop::Bound stop(job->stop);
    core::commands::JobIO io{job->out, job->err, core::commands::program()};
    const core::commands::Outcome outcome = core::commands::run(command, args, io);
    const std::string ending = outcome.status ? "status " + std::to_string(*outcome.status) : outcome.failure_line;
    log_record(joblog, [&] {
        std::string record = job->err_buffer.text();
        if (!record.empty() && record.back() != '\n') record += '\n';
        // A command's failure path names its cause only in the debug log, which goes to the
        // process's standard error: the job log keeps it beside the job's own.
        if (io.failure) {
            const std::string cause = "Processing ended due to: " + io.failure->message + "\n";
            if (record.find(cause) == std::string::npos) record += cause;
        }
        return record + log_timestamp() + " end " + job->line + ": " + ending + "\n";
    });
    JobEnd how{outcome.status, io.failure.value_or(outcome.failure)};
    job->finish(std::move(how));
}

}  // namespace

CommandLookup command_table() { return core::commands::find_command; }

Process Popen(const JobLine& line, const CommandLookup& lookup, std::shared_ptr<JobLog> joblog) {
    // The command named by the first word's base name; an unknown one fails before any job exists.
    const std::string name = line.words().empty() ? std::string() : core::files::basename(line.words().front());
    const core::commands::CommandFn command = name.empty() ? nullptr : lookup(name);
    if (command == nullptr) throw ModuleNotFoundError("No module named " + core::py::repr_str(name));
    // A job started by another job stops with it.
    core::stop::Request stop = core::stop::current();
    if (!stop) stop = std::make_shared<std::atomic<bool>>(false);
    auto shared = std::make_shared<detail::JobState>(line.text(), std::move(stop));
    // The worker thread runs the command on the words after the first.
    std::vector<std::string> args(line.words().begin() + 1, line.words().end());
    {
        // Ctrl-C is the main thread's business: the worker starts with SIGINT blocked.
        const core::interrupt::SigintBlocked blocked;
        std::thread(run_job, shared, command, std::move(args), std::move(joblog)).detach();
    }
    return Process(std::move(shared));
}

std::string Process::communicate() { return communicate(wait_readable); }

std::string Process::communicate_nested() { return communicate(wait_readable_uninterrupted); }

std::string Process::communicate(bool (*wait)(int fd, std::chrono::milliseconds timeout)) {
    detail::JobState& job = *shared_;
    if (!wait(job.end_fd, kJoinStep)) {
        while (!wait(job.end_fd, kJoinStep)) {
            if (job.terminated.load()) break;
            if (job.killed.load()) return "killed";
        }
    }
    return job.out_buffer.text();
}

bool Process::wait(std::chrono::milliseconds limit, bool ctrl_c_ends_wait) const {
    return (ctrl_c_ends_wait ? wait_readable : wait_readable_uninterrupted)(shared_->end_fd, limit);
}

std::optional<JobEnd> Process::end() const {
    if (!shared_->ended.load()) return std::nullopt;
    return shared_->ending;
}

std::optional<int> Process::poll() const {
    if (shared_->killed.load()) return -9;
    if (shared_->ended.load() || shared_->terminated.load()) return 0;
    return std::nullopt;
}

void Process::terminate() {
    shared_->err_buffer.write("virtualos.terminate()\n");
    shared_->terminated.store(true);
}

void Process::request_stop() { shared_->stop->store(true); }

void Process::kill() {
    shared_->err_buffer.write("virtualos.kill()\n");
    shared_->killed.store(true);
}

const std::string& Process::line() const noexcept { return shared_->line; }

}  // namespace quvenor::jobs
