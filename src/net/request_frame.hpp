// Where an HTTP/1.1 request ends, judged from its bytes as they arrive, by the rules of the
// server's request parser: the head (request line and headers) ends at the first empty line
// "\r\n"; a body follows in chunks when Transfer-Encoding is "chunked", else of Content-Length
// bytes, else there is none. A chunked body that breaks the chunk grammar ends where it breaks,
// since the parser refuses the request there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quvenor::net {

class RequestFrame {
public:
    // Where one header line lies in the bytes: its start and its length with the "\r\n".
    struct Line {
        std::size_t at = 0;
        std::size_t size = 0;
    };

    // Reads on in `bytes`: every byte of the request from its first, the ones read before
    // included. Bytes past the end of the request are not looked at.
    void scan(std::string_view bytes);

    bool head_complete() const { return head_ != 0; }
    std::size_t head_size() const { return head_; }
    // The line "Expect: 100-continue" of a complete head, if it has one: the client waits for an
    // interim reply before it sends the body.
    std::optional<Line> continue_line() const { return continue_line_; }
    // The Content-Length of a body that does not come in chunks.
    std::optional<std::uint64_t> content_length() const {
        return chunked_.value_or(false) ? std::nullopt : length_;
    }
    bool whole() const { return end_ != 0; }
    std::size_t size() const { return end_; }  // once whole

private:
    bool scan_head(std::string_view bytes);
    void header(std::string_view line, Line where);
    void scan_chunks(std::string_view bytes);

    std::size_t line_ = 0;  // start of the next line of the head
    bool request_line_ = false;
    std::size_t head_ = 0;
    std::optional<std::uint64_t> length_;
    std::optional<bool> chunked_;
    std::optional<Line> continue_line_;
    bool expect_seen_ = false;
    std::size_t chunk_ = 0;  // start of the next chunk-size line
    bool last_chunk_ = false;
    std::size_t end_ = 0;
};

}  // namespace quvenor::net
