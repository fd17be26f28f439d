// Stop requests: how a compute job learns that it is to end early. The thread of each job holds
// its job's request (the job runner binds it; a job started from inside another shares its
// parent's), and a program that takes SIGINT and SIGTERM as stop signals requests a stop of the
// whole process. Long loops of the jobs call check() once per step (a mini-batch, a pass).
#pragma once

#include <atomic>
#include <memory>

namespace quvenor::core::stop {

using Request = std::shared_ptr<std::atomic<bool>>;

// The request bound to the calling thread; nullptr on a thread that runs no job.
Request current() noexcept;

// Binds a request to the calling thread for its lifetime.
class Bound {
public:
    explicit Bound(Request request) noexcept;
    ~Bound();
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;

private:
    Request saved_;
};

// True once the calling thread's job or the whole process was asked to stop.
bool requested() noexcept;
// Raises core::Interrupted when requested().
void check();

// Makes SIGINT and SIGTERM stop signals (idempotent): while a SignalsDeferred exists anywhere in
// the process, such a signal requests a stop of the process; otherwise it ends the process at
// once, as by default.
void install_signals();
// The stop signal that requested the stop of the process; 0 when none did.
int taken_signal() noexcept;

// Held by code that must tidy up when it is stopped (a scratch folder, a model folder in the
// middle of a change): a stop signal then waits until the stopped job has unwound.
class SignalsDeferred {
public:
    SignalsDeferred() noexcept;
    ~SignalsDeferred();
    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

}  // namespace quvenor::core::stop
