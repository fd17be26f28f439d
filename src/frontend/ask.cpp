#include "frontend/ask.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "frontend/interrupts.hpp"

namespace quvenor::frontend {

namespace {

// One line from the terminal on standard input, without its line end; "" when the input ends
// first. The wait also watches the interrupt pipe, so Ctrl-C runs the handler in force at once.
std::string read_terminal_line() {
    std::string line;
    for (;;) {
        interrupts::check_interrupt();
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {core::interrupt::wait_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            core::OSError::raise(errno);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            core::OSError::raise(errno);
        }
        if (n == 0) return "";
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::string ask(const std::string& prompt, bool override, bool quiet) {
    if (override) {
        if (!quiet) std::cout << prompt << " yes" << std::endl;
        return "y";
    }
    if (::isatty(STDIN_FILENO) != 1) {
        if (!quiet) std::cout << prompt << " no (specify --yes or run in an interactive terminal)" << std::endl;
        return "n";
    }
    std::cout << prompt << std::flush;
    return read_terminal_line();
}

}  // namespace quvenor::frontend
