// Ctrl-C as a flag and a self-pipe: the SIGINT handler only records the signal; waits poll the
// pipe and long loops check the flag at safe points, so interrupt handling runs as ordinary code.
// A program can take SIGTERM the same way, as a request to end the run that is never withdrawn.
#pragma once

#include <signal.h>

#include <chrono>

namespace quvenor::core::interrupt {

// Installs the SIGINT handler (idempotent). Until then pending() is always false.
void install();
// Installs the same handler for SIGTERM (idempotent), unless the process was started with SIGTERM
// ignored. Call it after install().
void install_sigterm();
// True once SIGINT or SIGTERM arrived and was not taken.
bool pending() noexcept;
// Drops a pending SIGINT; a pending SIGTERM stays until take().
void clear() noexcept;
// Takes what is pending: SIGTERM when one came, else SIGINT; 0 when nothing is.
int take() noexcept;
// True once SIGTERM arrived, taken or not.
bool terminated() noexcept;
// Raises core::Interrupted when an interrupt is pending.
void check();
// Readable while an interrupt is pending; -1 before install().
int wait_fd() noexcept;
// Waits `duration`, cut short by Ctrl-C: raises core::Interrupted as soon as an interrupt is
// pending (also one pending before the call).
void sleep_for(std::chrono::milliseconds duration);
// Records `signum` as its handler would (tests, and code that turns other events into an
// interrupt).
void raise_flag(int signum = SIGINT) noexcept;
// Ends the process with `status`, or, when SIGTERM came, by SIGTERM itself once the run has
// tidied up, as a shell (status 143) and a service manager expect.
[[noreturn]] void exit_process(int status) noexcept;

// Blocks SIGINT in the calling thread for its lifetime, so that threads started meanwhile inherit
// the block and Ctrl-C always reaches the main thread.
class SigintBlocked {
public:
    SigintBlocked() noexcept;
    ~SigintBlocked();
    SigintBlocked(const SigintBlocked&) = delete;
    SigintBlocked& operator=(const SigintBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace quvenor::core::interrupt
