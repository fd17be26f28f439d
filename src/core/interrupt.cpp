#include "core/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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

void raise_flag() noexcept { on_sigint(SIGINT); }

}  // namespace quvenor::core::interrupt
