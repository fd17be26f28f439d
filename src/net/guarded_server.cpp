#include "net/guarded_server.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/errors.hpp"

namespace quvenor::net {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `until` has passed; true when it is ready (a closed
// or failed socket counts as ready: the next call on it tells).
bool wait_until(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Bytes that must keep flowing: after `grace`, at `rate` bytes per second on average.
class Pace {
public:
    void start() {
        started_ = true;
        since_ = Clock::now();
        bytes_ = 0;
    }
    void stop() { started_ = false; }
    bool started() const { return started_; }
    void add(std::size_t n) { bytes_ += n; }
    Clock::time_point deadline(std::chrono::milliseconds grace, std::size_t rate) const {
        return since_ + grace + std::chrono::microseconds(bytes_ * 1'000'000 / std::max<std::size_t>(rate, 1));
    }

private:
    bool started_ = false;
    Clock::time_point since_;
    std::size_t bytes_ = 0;
};

void address_of(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(fd, raw, &size) : ::getsockname(fd, raw, &size)) != 0) return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(raw, size, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One accepted connection: its socket (non-blocking), its TLS session when there is one, and
// the deadlines of the request being read and answered.
class Connection final : public httplib::Stream {
public:
    Connection(int fd, const Limits& limits) : fd_(fd), limits_(limits) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    ~Connection() override { close(false); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool handshake(SSL_CTX& ctx) {
        ssl_ = SSL_new(&ctx);
        if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
        SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        const auto until = Clock::now() + limits_.handshake;
        for (;;) {
            ERR_clear_error();
            const int done = SSL_accept(ssl_);
            if (done == 1) return true;
            const short events = wanted(SSL_get_error(ssl_, done));
            if (events == 0 || !wait_until(fd_, events, std::min(until, Clock::now() + limits_.step))) {
                ERR_clear_error();
                return false;
            }
        }
    }

    // A request may begin: its headers must be complete within the headers limit.
    void begin_request() {
        headers_until_ = Clock::now() + limits_.headers;
        in_body_ = false;
        reply_.stop();
    }
    // The headers are in; the body, if any, follows at the minimum pace.
    void begin_body() {
        in_body_ = true;
        body_.start();
    }
    // Whether another request arrives on the connection within `idle`.
    bool next_request_within(std::chrono::milliseconds idle) const {
        return buffered() || wait_until(fd_, POLLIN, Clock::now() + idle);
    }
    SSL* ssl() const { return ssl_; }

    void close(bool graceful) {
        if (fd_ < 0) return;
        if (ssl_ != nullptr) {
            if (graceful) SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
            ERR_clear_error();
        }
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }

    bool is_readable() const override { return buffered() || wait_until(fd_, POLLIN, read_deadline()); }
    bool is_writable() const override { return wait_until(fd_, POLLOUT, write_deadline()); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (begin_ == end_) {
            const ssize_t got = fill();
            if (got <= 0) return got;
        }
        const std::size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_.data() + begin_, n);
        begin_ += n;
        if (in_body_) body_.add(n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (!reply_.started()) reply_.start();
        const auto until = write_deadline();
        for (;;) {
            short events = 0;
            const ssize_t put = raw_write(ptr, std::min<std::size_t>(size, INT_MAX), events);
            if (put > 0) {
                reply_.add(static_cast<std::size_t>(put));
                return put;
            }
            if (events == 0 || !wait_until(fd_, events, until)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    static short wanted(int ssl_error) {
        if (ssl_error == SSL_ERROR_WANT_READ) return POLLIN;
        if (ssl_error == SSL_ERROR_WANT_WRITE) return POLLOUT;
        return 0;
    }

    bool buffered() const { return begin_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }

    Clock::time_point read_deadline() const {
        const auto phase = in_body_ ? body_.deadline(limits_.step, limits_.min_bytes_per_second) : headers_until_;
        return std::min(phase, Clock::now() + limits_.step);
    }
    Clock::time_point write_deadline() const {
        const auto step = Clock::now() + limits_.step;
        return reply_.started() ? std::min(step, reply_.deadline(limits_.step, limits_.min_bytes_per_second)) : step;
    }

    // Reads what the socket has into the buffer, waiting up to the read deadline: the count, 0 at
    // the end of the stream, -1 on a failure or when the deadline passed.
    ssize_t fill() {
        const auto until = read_deadline();
        for (;;) {
            short events = 0;
            const ssize_t got = raw_read(buffer_.data(), buffer_.size(), events);
            if (got >= 0) {
                begin_ = 0;
                end_ = static_cast<std::size_t>(got);
                return got;
            }
            if (events == 0 || !wait_until(fd_, events, until)) return -1;
        }
    }

    // One non-blocking read or write: the count (0: end of stream), or -1 with `events` set to
    // what to wait for before trying again (0: give up).
    ssize_t raw_read(char* ptr, std::size_t size, short& events) {
        if (ssl_ != nullptr) {
            ERR_clear_error();
            const int got = SSL_read(ssl_, ptr, static_cast<int>(size));
            if (got > 0) return got;
            const int error = SSL_get_error(ssl_, got);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            events = wanted(error);
            return -1;
        }
        for (;;) {
            const ssize_t got = ::recv(fd_, ptr, size, 0);
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) events = POLLIN;
            return -1;
        }
    }
    ssize_t raw_write(const char* ptr, std::size_t size, short& events) {
        if (ssl_ != nullptr) {
            ERR_clear_error();
            const int put = SSL_write(ssl_, ptr, static_cast<int>(size));
            if (put > 0) return put;
            events = wanted(SSL_get_error(ssl_, put));
            return -1;
        }
        for (;;) {
            const ssize_t put = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (put >= 0) return put;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) events = POLLOUT;
            return -1;
        }
    }

    int fd_;
    const Limits& limits_;
    SSL* ssl_ = nullptr;
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    Clock::time_point headers_until_;
    bool in_body_ = false;
    Pace body_;
    Pace reply_;
};

}  // namespace

TlsContext server_tls_context() {
    TlsContext ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) throw core::RuntimeError("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return ctx;
}

GuardedServer::GuardedServer(TlsContext tls, Limits limits) : tls_(std::move(tls)), limits_(limits) {
    // The pool's threads start with SIGPIPE blocked: a client gone mid-reply must not end the
    // process (TLS writes go through OpenSSL, which cannot ask for MSG_NOSIGNAL).
    new_task_queue = [threads = limits_.threads]() -> httplib::TaskQueue* {
        sigset_t pipe, before;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
        auto* pool = new httplib::ThreadPool(threads);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return pool;
    };
}

GuardedServer::~GuardedServer() = default;

int GuardedServer::bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
    if (bound <= 0) return -1;
    // The library listens with a backlog of 5; a burst of clients needs more.
    if (::listen(svr_sock_, limits_.backlog) != 0) return -1;
    return bound;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    Connection connection(sock, limits_);
    if (tls_ && !connection.handshake(*tls_)) return false;
    bool ok = false;
    for (std::size_t served = 0; served < limits_.requests_per_connection && svr_sock_ != INVALID_SOCKET; ++served) {
        if (served > 0 && !connection.next_request_within(limits_.keep_alive)) break;
        connection.begin_request();
        const bool last = served + 1 == limits_.requests_per_connection;
        bool closed = false;
        ok = process_request(connection, last, closed, [&](httplib::Request& req) {
            connection.begin_body();
            req.ssl = connection.ssl();
        });
        if (!ok || closed) break;
    }
    connection.close(ok);
    return ok;
}

}  // namespace quvenor::net
