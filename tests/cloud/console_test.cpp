// Prompts on a real terminal: this test runs itself again as the child of a pseudo-terminal
// (Python's pty module), answers a secret prompt and then interrupts one with Ctrl-C.
#include "cloud/console.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cloud {
namespace {

// The one test plays two roles, chosen by an environment variable. The parent runs a Python script
// that forks a pseudo-terminal and starts this same program on it; the child prompts twice and
// prints what it got. The echo flag is read from the controlling terminal after each prompt, so
// every result line carries the state the prompt left behind. The parent compares a filtered
// transcript of those lines.
std::string echo_state() {
    int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY);
    struct termios mode{};
    // A terminal that cannot be opened or queried counts as "off", so the expected "on" also shows
    // that the query worked.
    const bool on = tty >= 0 && ::tcgetattr(tty, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
    if (tty >= 0) ::close(tty);
    return on ? "on" : "off";
}

// The child's side, on the pseudo-terminal.
void answer_prompts() {
    core::interrupt::install();
    auto console = terminal_console();
    const std::string answer = console->read_secret("Password: ");
    std::cout << "got:" << answer << " echo:" << echo_state() << std::endl;
    try {
        console->read_secret("Password: ");
        std::cout << "no interrupt" << std::endl;
    } catch (const core::Interrupted&) {
        std::cout << "interrupted echo:" << echo_state() << std::endl;
    }
}

TEST(TovrelTerminal, SecretPromptHidesTheAnswerAndRestoresEcho) {
    // The child's filter selects this same test, so without this branch it would fork yet another
    // child.
    if (std::getenv("QUVENOR_TTY_CHILD") != nullptr) return answer_prompts();
    // readlink writes no terminator; the zeroed buffer with one byte held back supplies it.
    char self[4096] = {0};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string transcript = quvenor::testing::python(
        "import os, pty, select, sys, time\n"
        "exe = " + core::py::repr_str(self) + "\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    os.environ['QUVENOR_TTY_CHILD'] = '1'\n"
        "    os.execv(exe, [exe, '--gtest_filter=TovrelTerminal.*'])\n"
        "seen = b''\n"
        "def until(text):\n"
        "    global seen\n"
        "    end = time.time() + 30\n"
        "    while text not in seen and time.time() < end:\n"
        "        if select.select([fd], [], [], 1)[0]:\n"
        "            try:\n"
        "                seen += os.read(fd, 4096)\n"
        "            except OSError:\n"
        "                break\n"
        "until(b'Password: ')\n"
        "os.write(fd, b'hunter2\\n')\n"
        "until(b'echo:')\n"
        "until(b'Password: ')\n"
        "time.sleep(0.2)\n"
        "os.write(fd, b'\\x03')\n"
        "until(b'interrupted echo:o')\n"
        "until(b'\\n')\n"
        "os.waitpid(pid, 0)\n"
        "text = seen.decode(errors='replace')\n"
        "print('hunter2 shown', text.count('hunter2'), 'times')\n"
        "for line in text.splitlines():\n"
        "    if 'echo:' in line or 'interrupt' in line:\n"
        "        print(line.strip())\n");
    // The single "hunter2" is the child's own "got:" line; an echoed answer would make it two.
    EXPECT_EQ(transcript, "hunter2 shown 1 times\ngot:hunter2 echo:on\ninterrupted echo:on\n");
}

}  // namespace
}  // namespace quvenor::cloud
