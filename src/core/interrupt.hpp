// Ctrl-C as a flag and a self-pipe: the SIGINT handler only records the signal; waits poll the
// pipe and long loops check the flag at safe points, so interrupt handling runs as ordinary code.
#pragma once

#include <signal.h>

#include <chrono>

namespace quvenor::core::interrupt {

// Installs the SIGINT handler (idempotent). Until then pending() is always false.
void install();
// True once SIGINT arrived and was not cleared.
bool pending() noexcept;
void clear() noexcept;
// Raises core::Interrupted when a SIGINT is pending.
void check();
// Readable while an interrupt is pending; -1 before install().
int wait_fd() noexcept;
// Waits `duration`, cut short by Ctrl-C: raises core::Interrupted as soon as an interrupt is
// pending (also one pending before the call).
void sleep_for(std::chrono::milliseconds duration);
// Sets the flag as the handler would (tests, and code that turns other events into an interrupt).
void raise_flag() noexcept;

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
