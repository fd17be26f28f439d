#include "net/request_frame.hpp"

#include <cstdlib>
#include <string>

namespace quvenor::net {

namespace {

constexpr auto npos = std::string_view::npos;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The number at the start of `text` in `base` as strtoull reads it, or none without digits.
std::optional<std::uint64_t> leading_number(std::string_view text, int base) {
    const std::string copy(text);
    char* end = nullptr;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
    if (end == copy.c_str()) return std::nullopt;
    return value;
}

}  // namespace

void RequestFrame::scan(std::string_view bytes) {
    if (whole() || (!head_complete() && !scan_head(bytes))) return;
    if (chunked_.value_or(false)) {
        scan_chunks(bytes);
    } else if (bytes.size() - head_ >= length_.value_or(0)) {
        end_ = head_ + static_cast<std::size_t>(length_.value_or(0));
    }
}

bool RequestFrame::scan_head(std::string_view bytes) {
    for (std::size_t eol; (eol = bytes.find('\n', line_)) != npos;) {
        const Line where{line_, eol + 1 - line_};
        const std::string_view line = bytes.substr(where.at, where.size);
        line_ = eol + 1;
        if (!request_line_) {
            request_line_ = true;
        } else if (line == "\r\n") {
            head_ = line_;
            chunk_ = head_;
            return true;
        } else if (line.ends_with("\r\n")) {
            header(line.substr(0, line.size() - 2), where);
        }
        // A line that ends in a bare "\n" is no header: the parser passes over it.
    }
    return false;
}

// The first header of each name counts, and only one with a value.
void RequestFrame::header(std::string_view line, Line where) {
    const std::size_t colon = line.find(':');
    if (colon == npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (value.empty()) return;
    if (same_name(name, "Content-Length") && !length_) {
        length_ = leading_number(value, 10).value_or(0);
    } else if (same_name(name, "Transfer-Encoding") && !chunked_) {
        chunked_ = same_name(value, "chunked");
    } else if (same_name(name, "Expect") && !expect_seen_) {
        expect_seen_ = true;
        if (value == "100-continue") continue_line_ = where;
    }
}

// Chunks: a size line in hexadecimal (extensions after it are passed over), that many bytes and
// "\r\n"; after the chunk of size 0, one more line ends the body.
void RequestFrame::scan_chunks(std::string_view bytes) {
    for (std::size_t eol; (eol = bytes.find('\n', chunk_)) != npos;) {
        const std::size_t data = eol + 1;
        if (last_chunk_) {
            end_ = data;
            return;
        }
        const auto size = leading_number(bytes.substr(chunk_, eol - chunk_), 16);
        if (!size || *size >= (std::uint64_t{1} << 62)) {
            end_ = data;
            return;
        }
        if (*size == 0) {
            last_chunk_ = true;
            chunk_ = data;
            continue;
        }
        if (bytes.size() - data < *size + 2) return;
        chunk_ = data + static_cast<std::size_t>(*size) + 2;
    }
}

}  // namespace quvenor::net
