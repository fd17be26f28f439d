// Standard input read from /dev/null for the life of the object, so every question of the run
// answers no, as it does without a terminal.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace quvenor::frontend::driver {

class NoTerminal {
public:
    NoTerminal() : saved_(::dup(STDIN_FILENO)) {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    ~NoTerminal() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    NoTerminal(const NoTerminal&) = delete;
    NoTerminal& operator=(const NoTerminal&) = delete;

private:
    int saved_;
};

}  // namespace quvenor::frontend::driver
