// The backend's module state and the frame that every job-starting operation runs through.
#include "backend/jobs/backend.hpp"

#include <chrono>

#include "backend/jobs/interruptible_wait.hpp"
#include "core/pytext.hpp"

namespace quvenor::jobs {

namespace {

constexpr std::chrono::milliseconds kBusyStep{100};

}  // namespace

Backend::Backend(CommandLookup lookup) : lookup_(std::move(lookup)), ABOUTSTR(ABOUT()) {}

void Backend::set_database(std::shared_ptr<const UserStore> store) {
    std::lock_guard lock(mutex_);
    database = std::move(store);
}

void Backend::set_logdir(std::string logdir) {
    std::lock_guard lock(mutex_);
    LOGDIR = std::move(logdir);
}

bool Backend::isBusy() {
    std::lock_guard lock(mutex_);
    return busy_locked();
}

void Backend::wait_while_busy(std::chrono::milliseconds limit, bool ctrl_c_ends_wait) {
    std::optional<Process> held;
    {
        std::lock_guard lock(mutex_);
        held = PROCESS;
    }
    if (held) held->wait(limit, ctrl_c_ends_wait);
}

void Backend::stop_job(std::chrono::milliseconds limit) {
    std::optional<Process> held;
    {
        std::lock_guard lock(mutex_);
        held = PROCESS;
    }
    if (!held) return;
    held->request_stop();
    held->wait(limit, false);
}

bool Backend::busy_locked() {
    if (!PROCESS) return false;
    if (!PROCESS->poll()) return true;
    PROCESS.reset();
    return false;
}

std::optional<Process> Backend::stop(bool forget) {
    std::lock_guard lock(mutex_);
    SERVERTERMINATE = true;
    std::optional<Process> held = PROCESS;
    if (forget) PROCESS.reset();
    return held;
}

bool Backend::server_terminate() const {
    std::lock_guard lock(mutex_);
    return SERVERTERMINATE;
}

Backend::User Backend::authenticate(const std::string& token) const {
    std::shared_ptr<const UserStore> store;
    {
        std::lock_guard lock(mutex_);
        store = database;
    }
    if (!store) throw core::RuntimeError("the backend has no user store: its start-up (init) has not run");
    const core::Value record = store->authenticate_token(token);
    if (!record.get("valid").truthy()) throw UnAuthorizedUserException();
    const core::Value userid = record.get("userid");
    if (!userid.is_str() || !is_safe_userid(userid.as_str())) {
        throw core::ValueError("user id refused, it must be made of A-Z, a-z, 0-9, '_' and '-': " + core::py::repr(userid));
    }
    const core::Value userdir = record.get("userdir");
    if (!userdir.is_str()) throw core::TypeError("user folder must be a text, not " + core::py::repr(userdir));
    return {userid.as_str(), userdir.as_str()};
}

Process Backend::start(const User& user, const JobLine& line) {
    // Once the previous job has ended: the user's job log opened and this job started and held.
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!busy_locked()) {
                if (!LOGDIR) throw core::RuntimeError("the backend has no job-log folder: its start-up (init) has not run");
                auto joblog = JobLog::open(*LOGDIR + "/" + user.userid + ".log");
                PROCESS = Popen(line, lookup_, std::move(joblog));
                LAST = PROCESS;
                return *PROCESS;
            }
        }
        wait_readable(-1, kBusyStep);
    }
}

std::string Backend::run_sync(const User& user, const JobLine& line) {
    Process job = start(user, line);
    std::string output = job.communicate();
    std::lock_guard lock(mutex_);
    // Requests arrive on several connections at once: once this job ended, a waiting operation
    // may have started the next one, which stays held.
    if (PROCESS == job) PROCESS.reset();
    return output;
}

core::Value Backend::lastJob(const std::string& token) {
    authenticate(token);
    std::optional<Process> last;
    {
        std::lock_guard lock(mutex_);
        last = LAST;
    }
    const std::optional<JobEnd> end = last ? last->end() : std::nullopt;
    core::Value answer = core::Value::dict({{"ended", end.has_value()}, {"failed", end && end->failed()}});
    std::string kind, reason;
    if (end && end->failed()) {
        kind = end->failure.kind;
        reason = !kind.empty() ? end->failure.message : "exit status " + std::to_string(end->status.value_or(1));
    }
    answer.as_dict().set(core::Value("kind"), core::Value(kind));
    answer.as_dict().set(core::Value("reason"), core::Value(reason));
    return answer;
}

core::Value Backend::perform(const Operation& op, const std::string& token, const std::vector<Argument>& args) {
    // The token checked; its user record gives the folder that every file argument lies in.
    const User user = authenticate(token);
    // The job line: command word, file arguments inside the user folder, then the options.
    const JobLine line = job_line(op, user.userdir, args);
    // Measuring operations return their job's output; building ones return while the job runs.
    switch (op.answer) {
        case Answer::Printed: return run_sync(user, line);
        case Answer::Done: run_sync(user, line); return true;
        case Answer::Background: start(user, line); return true;
    }
    throw core::RuntimeError("unknown answer of " + std::string(op.name));
}

}  // namespace quvenor::jobs
