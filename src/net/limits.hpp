// What a connection of a GuardedServer may cost: how long its client may take for each part of a
// request, how much of a request is read before a worker takes it, and how many requests are
// served at the same time.
#pragma once

#include <chrono>
#include <cstddef>

namespace quvenor::net {

struct Limits {
    std::size_t threads = 32;  // requests served at the same time; later whole requests wait in line
    int backlog = 1024;        // connections the system queues before they are accepted
    std::chrono::milliseconds handshake{5000};  // the whole TLS handshake
    std::chrono::milliseconds headers{5000};    // request line and headers, from the request's start
    std::chrono::milliseconds step{5000};       // any single wait for the client
    // After a grace of one step, a body arrives and a reply is taken at this pace at least.
    std::size_t min_bytes_per_second = 16 * 1024;
    std::size_t requests_per_connection = 1;
    std::chrono::milliseconds keep_alive{5000};  // wait for the next request of a kept connection
    std::size_t head_bytes = 64 * 1024;  // request line and headers; a longer head closes the connection
    // What the heads still coming hold of memory, of every connection together: past it, the
    // connection whose unfinished head holds most is closed, so that many connections of long
    // heads take no more than this, and a short head is never the one closed while a longer one
    // comes.
    std::size_t unfinished_heads_bytes = std::size_t{16} << 20;
    // The same for the bodies, up to the whole body's size, that are read into memory while they
    // come (0: no bound but that of each body).
    std::size_t unfinished_bodies_bytes = 0;
    // A body up to this size has arrived whole before a worker takes its request; a worker takes a
    // longer one after this much and reads the rest at the minimum pace.
    std::size_t whole_body_bytes = std::size_t{1} << 20;
    // After a reply that refused a request unread, what the client still sends is read and dropped
    // for this long and up to this much, so that closing the socket does not reset the connection
    // before the client has read the reply.
    std::chrono::milliseconds linger{1000};
    std::size_t linger_bytes = std::size_t{4} << 20;
};

}  // namespace quvenor::net
