#include "cloud/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace quvenor::cloud {

namespace {

// A line without its line end ("\n", or "\r\n").
std::string without_line_end(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// One line of a descriptor, read byte by byte so that nothing after it is taken; waits are cut
// short by Ctrl-C.
std::string read_fd_line(int fd) {
    std::string line;
    for (;;) {
        core::interrupt::check();
        struct pollfd waits[2] = {{fd, POLLIN, 0}, {core::interrupt::wait_fd(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            core::OSError::raise(errno);
        }
        core::interrupt::check();
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) core::OSError::raise(errno);
        if (n == 0) {
            if (line.empty()) throw core::EOFError("EOF when reading a line");
            return without_line_end(line);
        }
        if (c == '\n') return without_line_end(line);
        line += c;
    }
}

void write_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Echo off on a terminal for the life of the object.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    struct termios saved_{};
    bool active_ = false;
};

class TerminalConsole : public Console {
public:
    void write(std::string_view text) override { std::cout << text << std::flush; }

    std::string read_line(std::string_view prompt) override {
        write(prompt);
        return read_fd_line(STDIN_FILENO);
    }

    std::string read_secret(std::string_view prompt) override {
        int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) return read_line(prompt);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{tty};
        std::cout.flush();
        std::string answer;
        {
            // Echo goes off before the prompt shows: an answer typed at once is neither echoed
            // nor flushed away by the mode change.
            EchoOff quiet(tty);
            write_fd(tty, prompt);
            try {
                answer = read_fd_line(tty);
            } catch (...) {
                write_fd(tty, "\n");
                throw;
            }
        }
        write_fd(tty, "\n");
        return answer;
    }
};

}  // namespace

std::shared_ptr<Console> terminal_console() { return std::make_shared<TerminalConsole>(); }

void StreamConsole::write(std::string_view text) { out_ << text << std::flush; }

std::string StreamConsole::read_line(std::string_view prompt) {
    write(prompt);
    std::string line;
    if (!std::getline(in_, line)) throw core::EOFError("EOF when reading a line");
    return without_line_end(std::move(line));
}

}  // namespace quvenor::cloud
