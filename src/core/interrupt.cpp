/*
 * Turns signals into an atomic flag and a byte in a pipe, which ordinary code then reads.
 * on_signal() sets both, whether the kernel or raise_flag() calls it; clear() and take() reset the
 * flag and empty the pipe, while check() and sleep_for() throw on it. A separate SIGTERM flag is
 * never reset, and exit_process() decides by it how the process ends.
 */
#include "core/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/errors.hpp"

namespace quvenor::core::interrupt {

namespace {
std::atomic<int> pending_signal{0};  // SIGINT or SIGTERM; a SIGTERM is never replaced
std::atomic<bool> sigterm_came{false};
int pipe_fds[2] = {-1, -1};

void on_signal(int signum) {
    // The handler can run between a system call and the code that reads its errno, so write() must
    // not change it.
    int saved = errno;
    if (signum == SIGTERM) {
        sigterm_came.store(true);
        pending_signal.store(SIGTERM);
    } else {
        // Replaces only 0, so a SIGINT that follows a SIGTERM leaves the SIGTERM pending.
        int none = 0;
        pending_signal.compare_exchange_strong(none, SIGINT);
    }
    if (pipe_fds[1] >= 0) {
        char c = 1;
        // The pipe is non-blocking: when full, the write fails instead of hanging the handler, and
        // the pipe is readable anyway.
        [[maybe_unused]] auto n = ::write(pipe_fds[1], &c, 1);
    }
    errno = saved;
}

void handle(int signum) {
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signum, &sa, nullptr);
}

void drain_pipe() noexcept {
    if (pipe_fds[0] < 0) return;
    char buf[64];
    while (::read(pipe_fds[0], buf, sizeof buf) > 0) {
    }
}
}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The pipe must exist before the handler that writes to it. If this raises, call_once lets
        // a later install() try again.
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) OSError::raise(errno);
        handle(SIGINT);
    });
}

void install_sigterm() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current{};
        if (::sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
        handle(SIGTERM);
    });
}

bool pending() noexcept { return pending_signal.load() != 0; }

void clear() noexcept {
    int sigint = SIGINT;
    pending_signal.compare_exchange_strong(sigint, 0);
    // A SIGTERM that is still pending keeps its byte in the pipe, so waits still wake for it.
    if (!pending()) drain_pipe();
}

int take() noexcept {
    const int taken = pending_signal.exchange(0);
    drain_pipe();
    return taken;
}

bool terminated() noexcept { return sigterm_came.load(); }

void check() {
    if (pending()) throw Interrupted{};
}

int wait_fd() noexcept { return pipe_fds[0]; }

void sleep_for(std::chrono::milliseconds duration) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + duration;
    for (;;) {
        check();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) return;
        // Without the handler installed wait_fd() is -1, which poll() skips: a plain sleep.
        struct pollfd p{wait_fd(), POLLIN, 0};
        // At most a second a round, which keeps the cast within int; the loop carries on to the
        // deadline.
        int step = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000));
        ::poll(&p, 1, step);
    }
}

void raise_flag(int signum) noexcept { on_signal(signum); }

void exit_process(int status) noexcept {
    // The default action must be back and the signal unblocked, or raise() would run on_signal()
    // again or leave the signal waiting.
    if (terminated()) {
        ::signal(SIGTERM, SIG_DFL);
        sigset_t sigterm;
        sigemptyset(&sigterm);
        sigaddset(&sigterm, SIGTERM);
        ::pthread_sigmask(SIG_UNBLOCK, &sigterm, nullptr);
        ::raise(SIGTERM);
    }
    std::_Exit(status);
}

SigintBlocked::SigintBlocked() noexcept {
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &sigint, &saved_);
}

SigintBlocked::~SigintBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace quvenor::core::interrupt
