// The request log: one JSON object per request and line, with the keys time, method, path,
// query, headers and status. The values of the secret names token, hash, oldmd5 and newmd5
// (compared without case), in the query and in the headers, are written as "<redacted>".
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cloudservice/unique_fd.hpp"

namespace quvenor::cloudservice {

struct LoggedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;
};

class RequestLog {
public:
    // Appends to `path` (created with mode 0600). Failures are OSErrors.
    explicit RequestLog(const std::string& path);

    // Writes one line, whole or not at all; a failing write is dropped, never the request.
    // Thread-safe.
    void write(const LoggedRequest& request);

    // The line of one request without its line end, stamped with the current UTC time.
    static std::string line(const LoggedRequest& request);

private:
    std::mutex mutex_;
    UniqueFd fd_;
};

}  // namespace quvenor::cloudservice
