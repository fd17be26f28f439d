/*
 * Waits with poll until a descriptor is readable or time runs out. Both public waits share one
 * loop and differ only in whether Ctrl-C can end it.
 */
#include "backend/jobs/interruptible_wait.hpp"

#include <poll.h>

#include <cerrno>

#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace quvenor::jobs {

namespace {

bool wait_for(int fd, std::chrono::milliseconds timeout, bool interruptible) {
    using clock = std::chrono::steady_clock;
    // A fixed deadline keeps restarts after EINTR from lengthening the wait.
    const auto deadline = clock::now() + timeout;
    while (true) {
        if (interruptible) core::interrupt::check();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // poll skips negative descriptors, so -1 switches an entry off.
        pollfd fds[2] = {{fd, POLLIN, 0}, {interruptible ? core::interrupt::wait_fd() : -1, POLLIN, 0}};
        // Clamped at 0, since a negative timeout would make poll block indefinitely.
        const int n = ::poll(fds, 2, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            core::OSError::raise(errno);
        }
        // Checked before the result, so an interrupt wins over readable data.
        if (interruptible) core::interrupt::check();
        if (n > 0 && (fds[0].revents & POLLIN) != 0) return true;
        if (clock::now() >= deadline) return false;
    }
}

}  // namespace

bool wait_readable(int fd, std::chrono::milliseconds timeout) { return wait_for(fd, timeout, true); }

bool wait_readable_uninterrupted(int fd, std::chrono::milliseconds timeout) { return wait_for(fd, timeout, false); }

}  // namespace quvenor::jobs
