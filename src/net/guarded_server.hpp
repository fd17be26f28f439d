// An HTTP(S) server that slow, idle or broken clients cannot hold up: cpp-httplib's request
// parsing and routing behind a transport of our own. Connections are served at the same time on
// a bounded pool of threads, and every connection is held to its limits: the TLS handshake and
// the request's headers each have a deadline, every wait for bytes is short, and a body or a reply
// must keep up a minimum pace. A connection that breaks a limit is closed without a reply.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace quvenor::net {

struct Limits {
    std::size_t threads = 32;  // connections served at the same time; later ones wait in line
    int backlog = 1024;        // connections the system queues before they are accepted
    std::chrono::milliseconds handshake{5000};  // the whole TLS handshake
    std::chrono::milliseconds headers{5000};    // request line and headers, from the request's start
    std::chrono::milliseconds step{5000};       // any single wait for the client
    // After a grace of one step, a body arrives and a reply is taken at this pace at least.
    std::size_t min_bytes_per_second = 16 * 1024;
    std::size_t requests_per_connection = 1;
    std::chrono::milliseconds keep_alive{5000};  // wait for the next request of a kept connection
};

struct SslContextFree {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using TlsContext = std::unique_ptr<SSL_CTX, SslContextFree>;

// A server-side TLS context without keys: TLS 1.2 at least, no compression. The caller loads its
// key pair into it. A RuntimeError when OpenSSL cannot make one.
TlsContext server_tls_context();

class GuardedServer : public httplib::Server {
public:
    // `tls` null: plain HTTP.
    GuardedServer(TlsContext tls, Limits limits);
    ~GuardedServer() override;

    // Listens on `host` at `port` (0: a free port) with the backlog of the limits. Returns the
    // port, or -1 with errno telling why when it cannot listen.
    int bind(const std::string& host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;

    TlsContext tls_;
    Limits limits_;
};

}  // namespace quvenor::net
