#include "core/claims.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace quvenor::core::claims {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".quvenor-claims-";
constexpr std::size_t kSuffixLength = 6;  // mkostemp's

struct ClaimFile {
    std::mutex mutex;
    std::string path;
    int fd = -1;
};

// This process's claim file; never destroyed, so that a claim or the release may come from the
// end of the process.
ClaimFile& own() {
    static ClaimFile* file = new ClaimFile;
    return *file;
}

std::string temp_folder() {
    try {
        return files::temp_dir();
    } catch (const std::exception&) {
        return "/tmp";
    }
}

// A new claim file, locked before anything is written in it; one that a remover took while it was
// still unlocked and empty has been unlinked by then, and another is made.
void open_claim_file(ClaimFile& file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = temp_folder() + "/" + std::string(kPrefix) + "XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC | O_APPEND);
        if (fd < 0) return;
        struct stat st{};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
            file.path = std::move(path);
            file.fd = fd;
            return;
        }
        ::close(fd);
    }
}

// The complete lines of the file open on `fd` (a kill while a line was written leaves it
// unfinished, and such a line names nothing).
std::vector<std::string> claimed_paths(int fd) {
    std::string text;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    std::vector<std::string> paths;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        paths.push_back(text.substr(start, end - start));
    }
    return paths;
}

void remove_claimed(const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::is_directory(status)) {
        fs::remove_all(path, error);
    } else if (fs::exists(status)) {
        fs::remove(path, error);
    }
    files::remove_stale_temporaries(path);
}

// The claim files in the temporary folder that no process holds, with what each names.
void remove_abandoned() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temp_folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != kPrefix.size() + kSuffixLength || !name.starts_with(kPrefix)) continue;
        const std::string path = entry.path().string();
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Held by its run (this one's included): in use. Unlinked meanwhile: another run took it.
        struct stat st{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid() && st.st_nlink > 0) {
            for (const std::string& claimed : claimed_paths(fd)) remove_claimed(claimed);
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

}  // namespace

void start() {
    remove_abandoned();
    ClaimFile& file = own();
    const std::lock_guard lock(file.mutex);
    if (file.fd < 0) open_claim_file(file);
}

void claim(const std::string& path) {
    std::error_code error;
    const std::string absolute = fs::absolute(path, error).lexically_normal().string();
    if (error || absolute.find('\n') != std::string::npos) return;
    ClaimFile& file = own();
    const std::lock_guard lock(file.mutex);
    if (file.fd < 0) return;
    // One write of one line.
    const std::string line = absolute + "\n";
    while (::write(file.fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

void release() {
    ClaimFile& file = own();
    const std::lock_guard lock(file.mutex);
    if (file.fd < 0) return;
    ::unlink(file.path.c_str());
    ::close(file.fd);
    file.fd = -1;
}

}  // namespace quvenor::core::claims
