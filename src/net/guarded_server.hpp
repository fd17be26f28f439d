// An HTTP(S) server that slow, idle or broken clients cannot hold up: cpp-httplib's request
// parsing and routing behind a transport of our own. One thread reads the requests of every
// connection as their bytes come (the TLS handshake included) and hands each request that has
// come whole to a bounded pool of workers, which serve it and write the reply. Every connection is
// held to its limits: the TLS handshake and the request's headers each have a deadline, every wait
// for bytes is short, and a body or a reply must keep up a minimum pace. A connection that breaks
// a limit is closed without a reply.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "net/head_check.hpp"
#include "net/limits.hpp"

namespace quvenor::net {

class Connection;
class RequestLoop;

struct SslContextFree {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using TlsContext = std::unique_ptr<SSL_CTX, SslContextFree>;

// A server-side TLS context without keys: TLS 1.2 at least, no compression. The caller loads its
// key pair into it. A RuntimeError when OpenSSL cannot make one.
TlsContext server_tls_context();

// Raises the process's soft limit of open files to its hard limit, so that a server can hold
// thousands of connections at once.
void raise_open_file_limit();

class GuardedServer : public httplib::Server {
public:
    // `tls` null: plain HTTP.
    GuardedServer(TlsContext tls, Limits limits);
    ~GuardedServer() override;

    // Listens on `host` at `port` (0: a free port) with the backlog of the limits. Returns the
    // port, or -1 with errno telling why when it cannot listen.
    int bind(const std::string& host, int port);
    // Listens the same way on `fd`, a socket bound by someone else, which it takes over (and
    // keeps from the programs it starts). Returns its port, or -1 with errno telling why.
    int adopt(int fd);
    // Judges the head of every request with a body before the body is read on (head_check.hpp);
    // a body longer than the limits' whole body then comes into a spool file, and one without a
    // length is refused. Set before listening.
    void set_head_check(HeadCheck check) { head_check_ = std::move(check); }
    // As the library's: `handler` sees each request and its reply before the reply goes out. Then
    // what the head check reserved for the request's body is let go of, before the client can
    // have the reply and send its next request.
    GuardedServer& set_post_routing_handler(Handler handler);

private:
    // Listens on the bound socket `fd` of `port` and readies the request loop: `port`, or -1.
    int listen_on(int fd, int port);
    bool process_and_close_socket(socket_t sock) override;
    bool serve(Connection& connection);

    TlsContext tls_;
    Limits limits_;
    std::optional<HeadCheck> head_check_;
    Handler post_routing_;
    std::unique_ptr<RequestLoop> loop_;
};

}  // namespace quvenor::net
