// Where an HTTP/1.1 request ends, judged from its bytes as they arrive, by the rules of RFC 9112:
// the head (a request line "METHOD target HTTP/1.x" and headers, each line ending in "\r\n") ends
// at the first empty line; a body follows in
// chunks when Transfer-Encoding is "chunked", else of Content-Length bytes, else there is none.
// A request whose framing another reader could take otherwise is refused: a Content-Length that
// is not one decimal number, more than one Content-Length or Transfer-Encoding, a transfer coding
// other than "chunked", both headers at once, a header folded over lines or holding a NUL or a
// bare CR, white space before a header's colon, a line of the head that ends in a bare LF or CR,
// a request line of another form (HTTP/0.9's has no version), and a chunk that breaks the chunk
// grammar. The
// server answers such a request 400 and closes the connection, so that no byte of it can run as
// a request of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvenor::net {

class RequestFrame {
public:
    // Where a part of the request lies in the bytes: its start and its length.
    struct Line {
        std::size_t at = 0;
        std::size_t size = 0;
    };

    // Reads on in `bytes`: every byte of the request from its first, the ones read before
    // included. Bytes past the end of the request are not looked at.
    void scan(std::string_view bytes);

    bool head_complete() const { return head_ != 0; }
    std::size_t head_size() const { return head_; }
    // Why the request is refused, once it is; nullptr while its framing holds.
    const char* fault() const { return fault_; }
    // The line "Expect: 100-continue" of a complete head, if it has one: the client waits for an
    // interim reply before it sends the body.
    std::optional<Line> continue_line() const { return continue_line_; }
    // The Content-Length of a body that does not come in chunks.
    std::optional<std::uint64_t> content_length() const { return chunked_ ? std::nullopt : length_; }
    // Whether a body follows the head: chunks, or a Content-Length above 0.
    bool has_body() const { return chunked_ || (length_ && *length_ > 0); }
    bool whole() const { return end_ != 0; }
    std::size_t size() const { return end_; }  // once whole
    bool chunked() const { return chunked_; }

private:
    bool scan_head(std::string_view bytes);
    void header(std::string_view line, Line where);
    void scan_chunks(std::string_view bytes);
    void chunk_size(std::string_view line);
    void refuse(const char* why);

    std::size_t line_ = 0;  // start of the next line of the head
    bool request_line_ = false;
    std::size_t head_ = 0;
    std::optional<std::uint64_t> length_;
    bool chunked_ = false;
    bool coding_seen_ = false;
    std::optional<Line> continue_line_;
    bool expect_seen_ = false;
    std::size_t chunk_ = 0;  // start of the next line of the body
    std::optional<std::uint64_t> chunk_length_;  // of the chunk whose size line was read last
    std::optional<std::size_t> trailer_start_;   // after the last chunk
    std::size_t end_ = 0;
    const char* fault_ = nullptr;
};

// A whole chunked body that RequestFrame found sound (the bytes after its head) as one chunk of
// all its data and the last chunk, its trailer fields dropped: the server's parser takes no
// trailer fields, and hands each chunk's data on as it comes, which a body of many tiny chunks
// would bring to the readers of forms a byte at a time.
std::string as_one_chunk(std::string_view chunked_body);

}  // namespace quvenor::net
