#include "net/request_frame.hpp"

#include "net/header_text.hpp"

#include <charconv>
#include <sstream>

namespace quvenor::net {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr const char* kBareCr = "a line of the head ends in a bare CR";
constexpr const char* kHeaderCr = "a header holds a CR character";

// A Content-Length value: one decimal number, nothing else (no sign, no list).
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.front() < '0' || text.front() > '9' || error != std::errc() ||
        end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What is wrong with a field line (its line end left off) that another reader could take
// otherwise; nullptr when nothing is.
const char* field_fault(std::string_view line) {
    if (line.find('\0') != npos) return "a header holds a NUL character";
    if (line.find('\r') != npos) return kHeaderCr;
    if (!line.empty() && is_blank(line.front())) return "a header is folded over lines";
    const std::size_t colon = line.find(':');
    if (colon != npos && colon > 0 && is_blank(line[colon - 1])) return "a header has white space before its colon";
    return nullptr;
}

// "METHOD SP target SP HTTP/1.x": a request of HTTP/0.9 (no version) or of another major
// version gets no HTTP/1.1 reply.
bool is_request_line(std::string_view line) {
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == npos || first == 0 || last == first + 1 || last == first) return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    const auto is_token_char = [](char c) { return c > ' ' && c < 127 && c != '(' && c != ')' && c != ',' && c != '"'; };
    for (const char c : method) {
        if (!is_token_char(c)) return false;
    }
    for (const char c : target) {
        if (c <= ' ' || c == 127) return false;
    }
    return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

}  // namespace

void RequestFrame::scan(std::string_view bytes) {
    if (fault_ != nullptr || whole() || (!head_complete() && !scan_head(bytes)) || fault_ != nullptr) return;
    if (chunked_) {
        scan_chunks(bytes);
    } else if (bytes.size() - head_ >= length_.value_or(0)) {
        end_ = head_ + static_cast<std::size_t>(length_.value_or(0));
    }
}

void RequestFrame::refuse(const char* why) {
    if (fault_ == nullptr) fault_ = why;
}

bool RequestFrame::scan_head(std::string_view bytes) {
    for (std::size_t eol; fault_ == nullptr && (eol = bytes.find('\n', line_)) != npos;) {
        const Line where{line_, eol + 1 - line_};
        const std::string_view line = bytes.substr(where.at, where.size);
        line_ = eol + 1;
        if (!line.ends_with("\r\n")) {
            refuse("a line of the head ends in a bare LF");
        } else if (!request_line_) {
            request_line_ = true;
            const std::string_view text = line.substr(0, line.size() - 2);
            if (text.find('\r') != npos) {
                refuse(kBareCr);
            } else if (!is_request_line(text)) {
                refuse("the request line is not a method, a target and an HTTP/1 version");
            }
        } else if (line == "\r\n") {
            head_ = line_;
            chunk_ = head_;
            if (length_ && coding_seen_) refuse("a request has both Content-Length and Transfer-Encoding");
            return true;
        } else {
            header(line.substr(0, line.size() - 2), where);
        }
    }
    // A CR inside the line still coming ends no line: lines end in CRLF alone.
    const std::size_t cr = bytes.find('\r', line_);
    if (cr != npos && cr + 1 < bytes.size()) refuse(request_line_ ? kHeaderCr : kBareCr);
    return false;
}

// A header of the head, its line end left off. Of the headers that frame the body, each may come
// once and with a value that leaves no doubt.
void RequestFrame::header(std::string_view line, Line where) {
    if (const char* why = field_fault(line)) return refuse(why);
    const std::size_t colon = line.find(':');
    if (colon == npos) return;  // no header: the parser passes over it
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
        if (length_) return refuse("a request has more than one Content-Length");
        length_ = decimal(value);
        if (!length_) refuse("a Content-Length is not a decimal number");
    } else if (same_name(name, "Transfer-Encoding")) {
        if (coding_seen_) return refuse("a request has more than one Transfer-Encoding");
        coding_seen_ = true;
        chunked_ = same_name(value, "chunked");
        if (!chunked_) refuse("a transfer coding other than chunked");
    } else if (same_name(name, "Expect") && !value.empty() && !expect_seen_) {
        expect_seen_ = true;
        if (value == "100-continue") continue_line_ = where;
    }
}

// Chunks: a size line in hexadecimal (extensions after it are passed over), that many bytes and
// "\r\n"; after the chunk of size 0, trailer fields up to an empty line end the body.
void RequestFrame::scan_chunks(std::string_view bytes) {
    while (fault_ == nullptr) {
        if (chunk_length_) {
            if (bytes.size() - chunk_ < *chunk_length_ + 2) return;
            const std::size_t after = chunk_ + static_cast<std::size_t>(*chunk_length_);
            if (bytes.substr(after, 2) != "\r\n") return refuse("a chunk does not end in CRLF");
            chunk_ = after + 2;
            chunk_length_.reset();
            continue;
        }
        const std::size_t eol = bytes.find('\n', chunk_);
        if (eol == npos) return;
        const std::string_view line = bytes.substr(chunk_, eol + 1 - chunk_);
        if (!line.ends_with("\r\n")) return refuse("a line of a chunked body does not end in CRLF");
        const std::string_view text = line.substr(0, line.size() - 2);
        chunk_ = eol + 1;
        if (!trailer_start_) {
            chunk_size(text);
        } else if (!text.empty()) {
            if (const char* why = field_fault(text)) return refuse(why);
            if (text.find(':') == npos || text.front() == ':') return refuse("a trailer field has no name");
        } else {
            end_ = chunk_;
            return;
        }
    }
}

// The size line of a chunk, its line end left off: hexadecimal digits, then nothing or an
// extension after ";".
void RequestFrame::chunk_size(std::string_view line) {
    std::size_t digits = 0;
    std::uint64_t size = 0;
    for (int digit; digits < line.size() && (digit = hex_digit(line[digits])) >= 0; ++digits) {
        if (size >= (std::uint64_t{1} << 58)) return refuse("a chunk size is too large");
        size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (digits == 0 || (digits < line.size() && (rest.empty() || rest.front() != ';')))
        return refuse("a chunk size is not a hexadecimal number");
    if (size == 0) {
        trailer_start_ = chunk_;
    } else {
        chunk_length_ = size;
    }
}

std::string as_one_chunk(std::string_view chunked_body) {
    std::string data;
    for (std::size_t at = 0;;) {
        const std::size_t eol = chunked_body.find("\r\n", at);
        std::uint64_t size = 0;
        for (std::size_t i = at; i < eol && hex_digit(chunked_body[i]) >= 0; ++i)
            size = size * 16 + static_cast<std::uint64_t>(hex_digit(chunked_body[i]));
        if (size == 0 || eol == npos) break;
        data.append(chunked_body.substr(eol + 2, static_cast<std::size_t>(size)));
        at = eol + 2 + static_cast<std::size_t>(size) + 2;
    }
    std::ostringstream hex;
    hex << std::hex << data.size();
    return data.empty() ? "0\r\n\r\n" : hex.str() + "\r\n" + data + "\r\n0\r\n\r\n";
}

}  // namespace quvenor::net
