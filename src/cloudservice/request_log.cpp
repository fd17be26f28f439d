/*
 * Appends one line of JSON for each request to a file that the constructor opens and the object
 * holds open. line builds the text, with the time and with secret values replaced, and write puts
 * it into the file under the mutex. A file that cannot be opened is an error, but a line that
 * cannot be written is dropped without one, so logging does not make a request fail.
 */
#include "cloudservice/request_log.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/value.hpp"

namespace quvenor::cloudservice {

namespace {

// The whole name is compared without regard to case, since HTTP header names may come in any:
// "Token" and "TOKEN" both match. The same list serves the query and the headers.
bool is_secret(const std::string& name) {
    for (const char* secret : {"token", "hash", "oldmd5", "newmd5"}) {
        if (::strcasecmp(name.c_str(), secret) == 0) return true;
    }
    return false;
}

// Name -> value, secrets redacted; a repeated name keeps its values joined by ", ".
core::Value redacted(const std::vector<std::pair<std::string, std::string>>& entries) {
    core::Value object = core::Value::dict();
    auto& dict = object.as_dict();
    for (const auto& [name, value] : entries) {
        // Each value is redacted before it is joined, so a token given twice shows as "<redacted>,
        // <redacted>".
        const std::string shown = is_secret(name) ? "<redacted>" : value;
        if (core::Value* present = dict.find(name)) {
            *present = present->as_str() + ", " + shown;
        } else {
            dict[name] = shown;
        }
    }
    return object;
}

std::string utc_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part below a second, padded to six digits when printed: 1500 microseconds become
    // ".001500".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long long>(micros));
    return text;
}

}  // namespace

// O_APPEND puts each write at the current end, which also holds after write has cut a line off.
// O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_CLOEXEC keeps the
// descriptor from programs that the service executes. The mode counts only when the file is
// created.
RequestLog::RequestLog(const std::string& path)
    : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd_) core::OSError::raise(errno, path);
}

std::string RequestLog::line(const LoggedRequest& request) {
    return core::json::dumps(core::Value::dict({{"time", utc_now()},
                                                {"method", request.method},
                                                {"path", request.path},
                                                {"query", redacted(request.query)},
                                                {"headers", redacted(request.headers)},
                                                {"status", request.status}}));
}

void RequestLog::write(const LoggedRequest& request) {
    // The text is made before the lock is taken, which keeps the lock short; two threads may
    // therefore store their lines in another order than their times.
    std::string text = line(request) + "\n";
    std::lock_guard guard(mutex_);
    // This is the file's one writer: a line that does not go in whole (a full disk, a file size
    // limit) is cut off again, so that the next one starts a line of its own.
    struct stat before{};
    // The size before the line is the point to cut back to, so without it nothing is written.
    if (::fstat(fd_.get(), &before) != 0) return;
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t put = ::write(fd_.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // With 4000 bytes in the file and 50 of a 120-byte line written, the file is cut back
            // to 4000. If nothing of the line went in, there is nothing to cut.
            if (rest.size() < text.size()) {
                while (::ftruncate(fd_.get(), before.st_size) != 0 && errno == EINTR) {
                }
            }
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace quvenor::cloudservice
