/*
 * Keeps a log file's descriptor open for the life of a shared JobLog, appends texts to it under a
 * mutex and makes the local-time stamp for its lines.
 */
#include "backend/jobs/job_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/errors.hpp"

namespace quvenor::jobs {

std::shared_ptr<JobLog> JobLog::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) core::OSError::raise(errno, path);
    return std::shared_ptr<JobLog>(new JobLog(path, fd));
}

JobLog::~JobLog() { ::close(fd_); }

void JobLog::append(std::string_view text) noexcept {
    std::lock_guard lock(mutex_);
    // A short write, say 60 of 100 bytes, leaves the other 40 for the next round. An interrupted
    // write is repeated; any other failure drops the rest.
    while (!text.empty()) {
        const ssize_t n = ::write(fd_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string log_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

}  // namespace quvenor::jobs
