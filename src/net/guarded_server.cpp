#include "net/guarded_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/obj_mac.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "core/errors.hpp"
#include "net/connection.hpp"
#include "net/request_loop.hpp"

namespace quvenor::net {

namespace {

// The library's accept loop gives each accepted socket to a task queue. This one runs the task
// at once, on the accept loop's thread: process_and_close_socket, which gives the socket to the
// request loop. When listening ends, the request loop ends with it.
class Handover final : public httplib::TaskQueue {
public:
    explicit Handover(RequestLoop& loop) : loop_(loop) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { loop_.shutdown(); }

private:
    RequestLoop& loop_;
};

// Of the key exchange groups that the machine's OpenSSL settings allow, the ones whose handshake
// costs the server least (X25519 and P-256, some 0.1 ms; P-384 and P-521 take 2 ms and more):
// every handshake runs on the request loop's thread, which a flood of canned ClientHellos of a
// costly group would keep busy. A client whose key share is of another group gets a
// HelloRetryRequest, which costs the server no computation. Where the settings allow neither,
// they stand as they are.
void take_cheap_groups(SSL_CTX* ctx) {
    SSL* probe = SSL_new(ctx);
    if (probe == nullptr) return;
    // No list set: the library's defaults, both cheap groups among them.
    const int count = SSL_get1_groups(probe, nullptr);
    std::vector<int> allowed = {NID_X25519, NID_X9_62_prime256v1};
    if (count > 0) {
        allowed.resize(static_cast<std::size_t>(count));
        SSL_get1_groups(probe, allowed.data());
    }
    SSL_free(probe);
    std::vector<int> cheap;
    for (int group : allowed) {
        if (group == NID_X25519 || group == NID_X9_62_prime256v1) cheap.push_back(group);
    }
    if (!cheap.empty()) SSL_CTX_set1_groups(ctx, cheap.data(), static_cast<long>(cheap.size()));
}

}  // namespace

TlsContext server_tls_context() {
    TlsContext ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) throw core::RuntimeError("cannot make a TLS context");
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    take_cheap_groups(ctx.get());
    return ctx;
}

void raise_open_file_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

namespace {

// The connection whose request this worker thread serves.
thread_local Connection* served_here = nullptr;

}  // namespace

GuardedServer::GuardedServer(TlsContext tls, Limits limits) : tls_(std::move(tls)), limits_(limits) {
    new_task_queue = [this]() -> httplib::TaskQueue* { return new Handover(*loop_); };
    httplib::Server::set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (post_routing_) post_routing_(req, res);
        if (served_here != nullptr) served_here->let_go_of_hold();
    });
}

GuardedServer& GuardedServer::set_post_routing_handler(Handler handler) {
    post_routing_ = std::move(handler);
    return *this;
}

GuardedServer::~GuardedServer() = default;

int GuardedServer::bind(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : bind_to_port(host, port) ? port : -1;
    return bound > 0 ? listen_on(svr_sock_, bound) : -1;
}

int GuardedServer::adopt(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    int port = 0;
    if (address.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    if (port <= 0) {
        errno = EINVAL;
        return -1;
    }
    svr_sock_ = fd;
    return listen_on(fd, port);
}

int GuardedServer::listen_on(int fd, int port) {
    // The library listens with a backlog of 5; a burst of clients needs more.
    if (::listen(fd, limits_.backlog) != 0) return -1;
    loop_ = std::make_unique<RequestLoop>(limits_.threads, limits_.unfinished_heads_bytes,
                                          limits_.unfinished_bodies_bytes,
                                          [this](Connection& connection) { return serve(connection); });
    return port;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    // The library accepts without SOCK_CLOEXEC: the flag is set as the socket arrives, and the
    // programs this process runs close every descriptor above 2 besides (core::process::run).
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    // A reply goes out in several writes (headers, body); without this each one after the first
    // would wait for the client's delayed acknowledgement of the one before, some 40 ms.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    loop_->add(std::make_unique<Connection>(sock, tls_.get(), limits_, payload_max_length_,
                                            head_check_ ? &*head_check_ : nullptr));
    return true;
}

// Serves the request that has come on `connection`; true when the connection stays for the next.
bool GuardedServer::serve(Connection& connection) {
    const bool last = connection.served() + 1 >= limits_.requests_per_connection ||
                      connection.handed() != Connection::Handed::Whole;
    bool closed = false;
    served_here = &connection;
    const bool ok = process_request(connection, last, closed, [&](httplib::Request& req) { req.ssl = connection.ssl(); });
    served_here = nullptr;
    if (ok && !closed && !last && svr_sock_ != INVALID_SOCKET) {
        connection.await_next_request();
        return true;
    }
    connection.close(ok);
    return false;
}

}  // namespace quvenor::net
