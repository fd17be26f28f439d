// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

#include <utility>

namespace quvenor::cloudservice {

// Owns one descriptor, with -1 for none. A move hands it over and leaves -1 behind, so that one
// owner closes it, on reset(), on destruction or when another is moved in; a failed open() simply
// gives an object that tests false.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace quvenor::cloudservice
