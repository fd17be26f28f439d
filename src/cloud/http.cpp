/*
 * Carries out one HTTP request through libcurl's easy interface and returns the final reply.
 * perform() sets the handle up once and then runs it in a loop, one transfer per hop, so that the
 * certificate check and the method can be settled anew before each redirect is followed. During a
 * transfer libcurl calls back into the static functions here: header lines and body bytes go into
 * a shared Reply, form bytes come from a FormSource, and the progress callback watches for Ctrl-C.
 * The header callback records the status that the body callback relies on. Errors inside callbacks
 * are signalled by return value and turned into exceptions once libcurl has returned.
 */
#include "cloud/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/interrupt.hpp"
#include "core/pytext.hpp"

#ifndef QUVENOR_CA_FILE
#define QUVENOR_CA_FILE ""
#endif

namespace quvenor::cloud::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters bind libcurl's objects to unique_ptr, so an exception anywhere in perform() still
// frees them.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool breaks_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// "Name: value" lines; an empty value is written "Name;", libcurl's form for sending it empty.
std::unique_ptr<curl_slist, ListDeleter> header_list(const Headers& headers) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    auto add = [&list](const std::string& line) {
        // On failure curl_slist_append returns null and leaves the old list intact, still owned by
        // `list`. On success the old nodes belong to `grown`, so ownership is released first; a
        // plain reset would free nodes still in use.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) throw core::MemoryError("");
        list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers) {
        if (breaks_header(name) || breaks_header(value) || name.empty() || name.find(':') != std::string::npos) {
            throw ConnectionFailure("Invalid header " + core::py::repr_str(name) +
                                    ": a header name or value may hold no CR, LF or NUL, a name no colon");
        }
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    add("Expect:");  // no 100-continue round trip before an upload
    return list;
}

// What the callbacks of one transfer fill in: the reply under way and the caller's body sink.
struct Reply {
    Response& response;
    const std::function<void(std::string_view)>& sink;
    // An exception must not unwind through libcurl's C frames, so the sink's failure is parked
    // here and rethrown by perform().
    std::exception_ptr sink_failure;
};

bool is_success(long status) { return status >= 200 && status < 300; }

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* arg) {
    auto* reply = static_cast<Reply*>(arg);
    const std::string_view bytes(data, size * count);
    // The status line has been parsed before body bytes arrive. With a sink set, a 200 body is
    // streamed, while the body of a 302 or 404 is kept in the response, where the caller can read
    // an error text.
    if (!reply->sink || !is_success(reply->response.status)) {
        reply->response.body.append(bytes);
        return bytes.size();
    }
    try {
        reply->sink(bytes);
    } catch (...) {
        reply->sink_failure = std::current_exception();
        return 0;  // ends the transfer with a write error
    }
    return bytes.size();
}

// One header line of a reply. A status line starts a new reply (interim replies and redirects
// come before the final one); a line starting with a blank continues the previous header.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* arg) {
    Response& response = static_cast<Reply*>(arg)->response;
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        response.headers.clear();
        response.reason.clear();
        // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving status 404 and reason
        // "Not Found". Without a second space the reason stays empty.
        const std::size_t code = line.find(' ');
        const std::size_t reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (code != std::string_view::npos) response.status = std::atol(std::string(line.substr(code + 1, 3)).c_str());
        if (reason != std::string_view::npos) response.reason = line.substr(reason + 1);
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!response.headers.empty()) response.headers.back().second.append("\r\n").append(line);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon separates, so a value such as a URL with a port keeps its own
        // colons.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The full size is reported although the line was trimmed; any other count makes libcurl abort
    // the transfer.
    return size * count;
}

// A nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK, which fail() turns into
// core::Interrupted.
int stop_on_interrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return core::interrupt::pending() ? 1 : 0;
}

// Adds the PEM file to the certificate store of libcurl's TLS context instead of replacing it, so
// the authorities already loaded stay valid. A file that cannot be loaded fails the connection.
CURLcode trust_extra_ca(CURL*, void* ssl_ctx, void* path) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return X509_STORE_load_file(store, static_cast<const std::string*>(path)->c_str()) == 1
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
}

// The form's file, read from its start whenever libcurl (re)sends the part.
struct FormSource {
    int fd;
    // The position is kept here and read with pread, so the caller's descriptor offset is neither
    // used nor moved.
    curl_off_t offset = 0;
};

std::size_t read_form(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* source = static_cast<FormSource*>(arg);
    for (;;) {
        ssize_t n = ::pread(source->fd, buffer, size * count, source->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return CURL_READFUNC_ABORT;
        source->offset += n;
        // Zero at the end of the file tells libcurl that the part is complete.
        return static_cast<std::size_t>(n);
    }
}

// libcurl rewinds through this before sending the form again, for instance after a 307.
int seek_form(void* arg, curl_off_t offset, int origin) {
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    static_cast<FormSource*>(arg)->offset = offset;
    return CURL_SEEKFUNC_OK;
}

std::string host_of(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return "";
    }
    std::string text(host);
    curl_free(host);
    return text;
}

// Other 3xx replies, such as 304, are returned to the caller as final.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void set(CURL* h, CURLoption option, long value) { curl_easy_setopt(h, option, value); }

[[noreturn]] void fail(CURLcode code, const char* error_buffer) {
    if (code == CURLE_ABORTED_BY_CALLBACK && core::interrupt::pending()) throw core::Interrupted{};
    // The buffer holds the more specific text, but libcurl does not fill it for every failure.
    const std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    if (code == CURLE_OPERATION_TIMEDOUT) throw Timeout(text);
    if (code == CURLE_TOO_MANY_REDIRECTS) throw TooManyRedirects(text);
    throw ConnectionFailure(text);
}

}  // namespace

namespace {
std::string& process_ca_file() {
    static std::string pem_file = QUVENOR_CA_FILE;
    return pem_file;
}
}  // namespace

std::string Request::default_ca_file() { return process_ca_file(); }

// Affects requests constructed afterwards: each Request copies the value into ca_file when it is
// built. The assignment takes no lock, so it must not run while other threads build requests.
void Request::set_default_ca_file(std::string pem_file) { process_ca_file() = std::move(pem_file); }

Response perform(const Request& request) {
    core::interrupt::check();
    global_init();
    auto headers = header_list(request.headers);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw ConnectionFailure("the HTTP client could not start a request");
    CURL* h = easy.get();

    char error_buffer[CURL_ERROR_SIZE] = {0};
    Response response;
    Reply reply{response, request.body_sink, nullptr};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Holds for every hop, since each redirect target is set as a new URL on this same handle.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_on_interrupt);
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_NOSIGNAL, 1L);
    set(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (request.connect_timeout > 0) set(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout);
    // Ends a transfer that stays below 1 byte per second for stall_timeout seconds, reported as
    // Timeout. A long transfer that keeps moving is not limited.
    if (request.stall_timeout > 0) {
        set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(h, CURLOPT_LOW_SPEED_TIME, request.stall_timeout);
    }
    if (!request.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trust_extra_ca);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.ca_file);
    }

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    std::optional<FormSource> source;
    // A form takes precedence over a body when both are set. The size from fstat lets libcurl
    // announce the length in advance.
    if (request.form) {
        struct stat st{};
        if (::fstat(request.form->fd, &st) != 0) core::OSError::raise(errno);
        source.emplace(FormSource{request.form->fd});
        mime.reset(curl_mime_init(h));
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, "file");
        curl_mime_filename(part, request.form->filename.c_str());
        curl_mime_data_cb(part, st.st_size, read_form, seek_form, nullptr, &*source);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (request.body) {
        // libcurl does not copy the body, so request.body must stay unchanged until the transfer
        // ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    const bool head = request.method == "HEAD";
    // Setting a form or body has already switched libcurl to POST, so this must come afterwards
    // for another method to prevail.
    if (head) {
        set(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "POST") {
        set(h, CURLOPT_HTTPGET, 1L);
    }

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        // Decided per hop: with off_for_localhost, a redirect from localhost to another host turns
        // the check back on.
        const bool verify = request.tls == TlsCheck::on || host_of(url) != "localhost";
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        set(h, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
        set(h, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
        // Assigned in place because `reply` refers to this object; it drops the body and headers
        // of the previous hop.
        response = Response{};
        error_buffer[0] = '\0';
        CURLcode code = curl_easy_perform(h);
        // Must precede the code check, or the sink's own exception would be reported as a
        // ConnectionFailure for the write error.
        if (reply.sink_failure) std::rethrow_exception(reply.sink_failure);
        if (code != CURLE_OK) fail(code, error_buffer);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        // A redirect status without a Location has no next URL and is returned as it is.
        if (!is_redirect(response.status) || next == nullptr) return response;
        // With a limit of 30, up to 31 requests are sent; with 0, the first redirect already
        // raises.
        if (redirects == request.max_redirects) {
            throw TooManyRedirects("Maximum (" + std::to_string(request.max_redirects) + ") redirects followed");
        }
        // Copied because the pointer belongs to the handle. A 307 or 308 leaves the method options
        // alone, so a POST is repeated with its body or form.
        url = next;
        // As browsers do: a 303, and a 301 or 302 after a POST, continue as a GET without a body;
        // a HEAD stays a HEAD.
        if (!head && (response.status == 303 || response.status == 301 || response.status == 302)) {
            set(h, CURLOPT_HTTPGET, 1L);
        }
    }
}

bool has_tls() {
    global_init();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
}

std::string escape(std::string_view text) {
    global_init();
    // A slash is encoded too: "a/b c" becomes "a%2Fb%20c", which suits a query value but not a
    // whole path.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr) throw core::MemoryError("");
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

}  // namespace quvenor::cloud::http
