// HTTP(S) requests through libcurl: ordered request headers, a body or a one-file multipart form
// streamed from disk, a reply body kept or streamed to the caller, the reply's header lines,
// limits for connecting and for waiting on data, redirects followed hop by hop with the
// certificate check decided for each host contacted, and Ctrl-C ending a transfer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"

namespace quvenor::cloud::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The certificate check: always, or for every host but "localhost" (the stand-in service).
enum class TlsCheck { on, off_for_localhost };

// The multipart form of an upload: one part "file" with the bytes of an open file under
// `filename`. The descriptor stays the caller's; the transfer reads it from its start.
struct FormFile {
    int fd = -1;
    std::string filename;
};

inline constexpr int MAX_REDIRECTS = 30;

struct Request {
    // "GET", "POST" or "HEAD"; a HEAD stays a HEAD through redirects.
    std::string method = "GET";
    std::string url;
    Headers headers;              // sent in this order; a value may be empty
    std::optional<std::string> body;
    std::optional<FormFile> form;
    TlsCheck tls = TlsCheck::on;
    // Extra certificate authorities trusted beside the platform's store (a PEM file, empty for
    // none); by default the process's choice below.
    std::string ca_file = default_ca_file();
    long connect_timeout = 0;  // seconds allowed to connect; 0 for libcurl's default
    long stall_timeout = 0;    // seconds a wait for data may last; 0 for no limit
    int max_redirects = MAX_REDIRECTS;
    // When set, the body of a final reply with a 2xx status is handed to it piece by piece as it
    // arrives instead of being kept in Response::body. A failure it raises ends the transfer and
    // leaves perform() unchanged.
    std::function<void(std::string_view)> body_sink;

    // The extra CA file of every request that names none: the build setting QUVENOR_CA_FILE
    // until a test program replaces it, at start-up, for the whole process.
    static std::string default_ca_file();
    static void set_default_ca_file(std::string pem_file);
};

struct Response {
    long status = 0;
    std::string reason;  // the status line's reason phrase ("Not Found")
    std::string body;
    // The final reply's headers in order: names as sent, values without leading blanks, the lines
    // of a folded header joined by "\r\n".
    Headers headers;
};

// The HTTP client's failures, named as the product reports them. `what()` is libcurl's own
// description of the failure.
class RequestError : public core::OSError {
protected:
    RequestError(std::string kind, const std::string& message) : core::OSError(std::move(kind), 0, message) {}
};
// The service could not be reached or the exchange broke off (refused, reset, certificate refused,
// a header that would break the request, ...).
class ConnectionFailure : public RequestError {
public:
    explicit ConnectionFailure(const std::string& message) : RequestError("ConnectionError", message) {}
};
// Connecting or a wait for data took longer than its limit.
class Timeout : public RequestError {
public:
    explicit Timeout(const std::string& message) : RequestError("Timeout", message) {}
};
// More redirects than the request allows.
class TooManyRedirects : public RequestError {
public:
    explicit TooManyRedirects(const std::string& message) : RequestError("TooManyRedirects", message) {}
};

// Sends the request and returns the final reply, whatever its status. Raises the failures above,
// and core::Interrupted when Ctrl-C arrives before or during the transfer. A header name or value
// holding CR, LF or NUL is refused before anything is sent.
Response perform(const Request& request);

// Whether the HTTP client can speak TLS.
bool has_tls();

// The text percent-encoded for a URL (every byte but letters, digits and "-._~").
std::string escape(std::string_view text);

}  // namespace quvenor::cloud::http
