// Runs a piece of test code in a child process whose standard streams are a new terminal (or a
// pipe), collects everything it writes and its exit status; the test may type on the terminal or
// signal the child while it runs.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>

namespace quvenor::testing {

struct ChildRun {
    std::string output;  // as the terminal shows it: line ends are "\r\n"
    int status = -1;     // the exit status, or 128 + the signal that ended it
};

// What the test does with a running child: `wait_for(text)` reads until `text` has appeared,
// `type(text)` writes to the child's terminal, `signal(sig)` sends it a signal.
class ChildControl {
public:
    ChildControl(pid_t pid, int fd, std::string& output) : pid_(pid), fd_(fd), output_(output) {}
    bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || !read_some()) return false;
        }
        return true;
    }
    void type(const std::string& text) { [[maybe_unused]] auto n = ::write(fd_, text.data(), text.size()); }
    void signal(int sig) { ::kill(pid_, sig); }
    // Reads what is there; false at the end of the output, or after 30 s of silence.
    bool read_some() {
        char buf[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) == 0) return false;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                output_.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;  // EIO: the terminal's last user has gone
        }
    }

private:
    pid_t pid_;
    int fd_;
    std::string& output_;
};

// Runs `body` in a child (its result is the exit status; an escaping failure gives 99) and `drive`
// in this process while the child runs. With `terminal` the child's standard streams are a new
// pseudo-terminal, otherwise standard input is /dev/null and the output streams a pipe.
inline ChildRun run_child(const std::function<int()>& body, bool terminal = true,
                          const std::function<void(ChildControl&)>& drive = {}) {
    ChildRun run;
    int fd = -1;
    pid_t pid = -1;
    if (terminal) {
        pid = ::forkpty(&fd, nullptr, nullptr, nullptr);
    } else {
        int fds[2];
        if (::pipe(fds) != 0) return run;
        pid = ::fork();
        if (pid == 0) {
            std::freopen("/dev/null", "r", stdin);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
        } else {
            ::close(fds[1]);
            fd = fds[0];
        }
    }
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        std::cout.flush();
        std::_Exit(status & 255);
    }
    if (pid < 0) return run;
    ChildControl control(pid, fd, run.output);
    if (drive) drive(control);
    while (control.read_some()) {
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace quvenor::testing
