// One accepted connection of a GuardedServer: its socket (non-blocking), its TLS session when
// there is one, the bytes of its request and the deadlines of reading and answering it.
//
// The request loop reads a request with `advance`, which never waits; a worker then serves it
// through the httplib::Stream side from the bytes read, and writes the reply.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/head_check.hpp"
#include "net/limits.hpp"
#include "net/request_frame.hpp"

namespace quvenor::net {

using Clock = std::chrono::steady_clock;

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
    Clock::time_point deadline(std::chrono::milliseconds grace, std::size_t rate) const;

private:
    bool started_ = false;
    Clock::time_point since_;
    std::size_t bytes_ = 0;
};

class Connection final : public httplib::Stream {
public:
    // Check: a worker is to run check_head before the body is read on.
    enum class Next { Read, Write, Ready, Check, Close };
    // How much of its request a worker finds: all of it; the head alone, of a body longer than the
    // server takes (refused unread); a long body's first part, the rest to be read at the
    // minimum pace; or the head and a body that has come whole into the spool.
    enum class Handed { Whole, Head, Streaming, Spooled };

    // `tls` null: plain HTTP. `max_body`: the longest body the server takes. `head_check`, when
    // not null, judges each head that announces a body before the body is read, one longer than
    // `max_body` included (refused 413 when the check lets it pass): one longer than the limits'
    // whole body is read into a spool file when taken, and a longer one without a length is
    // refused.
    Connection(int fd, SSL_CTX* tls, const Limits& limits, std::size_t max_body, const HeadCheck* head_check = nullptr);
    ~Connection() override { close(false); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The request loop's side: takes what the socket holds, without waiting, and tells what
    // comes next: wait until the socket can be read or written, serve the request, or close the
    // connection (the client left or broke a limit).
    Next advance();
    // When the client has taken too long, unless `advance` said Ready before.
    Clock::time_point deadline() const;
    // The memory that the head of its request holds while it still comes; 0 once it has come.
    std::size_t unfinished_head_bytes() const { return phase_ == Phase::Head ? buffer_.capacity() : 0; }
    // The same for its body while it comes into memory (not into a spool file).
    std::size_t unfinished_body_bytes() const {
        return (phase_ == Phase::Continue || phase_ == Phase::Body) && spool_ < 0 ? buffer_.capacity() : 0;
    }
    // A worker's side, once `advance` said Check: the server's verdict on the head, after which
    // the request loop watches the connection again (its body read on, or its refusal sent).
    void check_head();

    // A worker's side, once `advance` said Ready.
    Handed handed() const { return handed_; }
    std::size_t served() const { return served_; }
    SSL* ssl() const { return ssl_; }
    // After the reply to a whole request: the next request of the connection may begin within
    // the keep-alive wait (bytes of it that came already count).
    void await_next_request();
    // What the server reserved for the request's body, let go of once the request is served.
    void let_go_of_hold();
    void close(bool graceful);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }

private:
    enum class Phase { Handshake, Idle, Head, Checking, Continue, Body, Served, Refused, Lingering };

    void begin_request();
    bool begin_body();
    void refuse(std::string reply);
    std::optional<Next> judge_spooled();
    bool spill();
    void let_go_of_body();
    void linger();
    Next drain();
    std::optional<Next> judge();
    ssize_t fill(short& events);
    ssize_t raw_read(char* ptr, std::size_t size, short& events);
    ssize_t raw_write(const char* ptr, std::size_t size, short& events);
    Clock::time_point read_deadline() const;
    Clock::time_point write_deadline() const;

    int fd_;
    const Limits& limits_;
    std::size_t max_body_;
    SSL* ssl_ = nullptr;
    Phase phase_;
    Clock::time_point since_;  // the phase's start
    Clock::time_point last_;   // the last bytes from the client, or the phase's start
    std::string buffer_;       // bytes read; the current request starts at begin_
    std::size_t begin_ = 0;    // the worker reads on from here
    std::size_t end_ = 0;      // and the request ends here, unless it is streaming
    RequestFrame frame_;
    std::string interim_;      // the part of the interim reply "100 Continue", or of a refusal, still to send
    Handed handed_ = Handed::Whole;
    std::size_t served_ = 0;
    Pace body_;
    Pace reply_;
    const HeadCheck* head_check_;
    int spool_ = -1;             // the file that a checked body goes to, or -1
    std::size_t head_end_ = 0;   // where that body begins in the buffer
    std::uint64_t body_length_ = 0;
    std::size_t whole_size_ = 0;  // what the buffer holds once a body read into memory has come
    std::uint64_t spooled_ = 0;  // the bytes of it in the spool
    std::shared_ptr<const void> hold_;
    std::shared_ptr<std::atomic<std::uint64_t>> spooled_count_;
    std::string spool_full_;     // the reply to a body whose spool's file system is full
    std::uint64_t spool_read_ = 0;  // the bytes of the spool that the worker has read
    std::size_t dropped_ = 0;    // the bytes read and dropped after a refusal
};

}  // namespace quvenor::net
