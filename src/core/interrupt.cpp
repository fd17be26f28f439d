#include "core/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/errors.hpp"

namespace quvenor::core::interrupt {

namespace {
std::atomic<bool> flag{false};
int pipe_fds[2] = {-1, -1};

void on_sigint(int) {
    int saved = errno;
    flag.store(true);
    if (pipe_fds[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(pipe_fds[1], &c, 1);
    }
    errno = saved;
}
}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) OSError::raise(errno);
        struct sigaction sa{};
        sa.sa_handler = on_sigint;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
    });
}

bool pending() noexcept { return flag.load(); }

void clear() noexcept {
    flag.store(false);
    if (pipe_fds[0] >= 0) {
        char buf[64];
        while (::read(pipe_fds[0], buf, sizeof buf) > 0) {
        }
    }
}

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
        int step = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000));
        ::poll(&p, 1, step);
    }
}

void raise_flag() noexcept { on_sigint(SIGINT); }

SigintBlocked::SigintBlocked() noexcept {
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &sigint, &saved_);
}

SigintBlocked::~SigintBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace quvenor::core::interrupt
