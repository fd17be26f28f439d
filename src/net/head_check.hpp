// A server's look at the head of a request that has a body, before any of the body past its
// first bytes is read: whether it takes the body at all (the route, the client's right to send
// it, the room it needs), and what holds that room while the body comes. A long body that it
// takes is read by the request loop into a file of its own (the spool), never by a worker, and
// handed to a worker when it has come whole; a short one is read whole as before; a body it
// refuses is never read on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvenor::net {

// The parts of a complete head (its framing already found sound).
struct RequestHead {
    std::string method;
    std::string target;  // as sent: the path and any query
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t content_length = 0;

    // The value of the first header of that name (any case), blanks trimmed; empty when none.
    std::string header(std::string_view name) const;
};

// Reads the head's request line and headers from `head`, the bytes up to its empty line.
RequestHead parse_head(std::string_view head);

struct HeadVerdict {
    // 0: the body is read on. Otherwise the reply, sent at once, after which the connection closes.
    int status = 0;
    std::string content_type;
    std::string body;
    // Kept until the request has been served or its connection has closed: what the server
    // reserved for the body (its room, a place among the bodies in progress).
    std::shared_ptr<const void> hold;
    // When not null, counts the bytes of the body that have come into the spool, for the server's
    // reckoning of what its bodies in progress will still take of the disk.
    std::shared_ptr<std::atomic<std::uint64_t>> spooled;
    // Where a long body's spool is made (empty: the check's spool folder), and the reply, of the
    // verdict's content type, when that file system has no room for the body (empty: a plain text
    // that says so).
    std::string spool_folder;
    std::string spool_full;
};

struct HeadCheck {
    // Runs on a worker, never on the request loop, so it may take locks and look at files.
    std::function<HeadVerdict(const RequestHead&)> check;
    // The folder of the spool files, which are unlinked as soon as they are made. As a worker
    // reads a spool, the bytes it has read are freed on the disk (where its file system can punch
    // holes), so that the file stored from it and the spool together take little more than one.
    std::string spool_folder;
};

// The reply that refuses a body: status line, headers and body, "Connection: close".
std::string refusal_reply(int status, const std::string& content_type, const std::string& body);

}  // namespace quvenor::net
