// The job log of one user: a text file that every job started for that user appends to, one
// "start" line when it begins and, when it ends, its error-stream text, the cause of a failure
// ("Processing ended due to: ..."), and one "end" line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quvenor::jobs {

class JobLog {
public:
    // Opens `path` for appending, creating it with mode 0600; a symbolic link in its place is
    // refused (O_NOFOLLOW). Failures are OSErrors naming `path`.
    static std::shared_ptr<JobLog> open(const std::string& path);

    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    // Appends `text` in one write. Never fails: a log that cannot be written loses the text.
    void append(std::string_view text) noexcept;

    const std::string& path() const noexcept { return path_; }

private:
    JobLog(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::string path_;
    int fd_;
    std::mutex mutex_;
};

// The local time to the second, as the job-log lines begin: "2024-05-01 13:45:00".
std::string log_timestamp();

}  // namespace quvenor::jobs
