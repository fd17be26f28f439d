#include "core/utf8.hpp"

namespace quvenor::core::utf8 {
namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length in bytes of the well-formed sequence at s[pos], or 0 when it is not well formed
// (overlong forms, surrogates and code points past U+10FFFF are not).
std::size_t sequence_length(std::string_view s, std::size_t pos) {
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - pos < n) return 0;
    auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (!continuation(static_cast<unsigned char>(s[pos + i]))) return 0;
    }
    return n;
}

// Byte offset of code point `index` counted from the start (clamped to the end).
std::size_t offset_of(std::string_view s, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index && pos < s.size(); ++i) decode(s, pos);
    return pos;
}

// Python's clamping of a slice bound against a length.
std::size_t clamp_bound(std::ptrdiff_t bound, std::size_t length) {
    auto len = static_cast<std::ptrdiff_t>(length);
    if (bound < 0) bound += len;
    if (bound < 0) return 0;
    return static_cast<std::size_t>(bound > len ? len : bound);
}

}  // namespace

std::size_t length(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < s.size(); ++count) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
        } else {
            decode(s, pos);
        }
    }
    return count;
}

char32_t decode(std::string_view s, std::size_t& pos) {
    std::size_t n = sequence_length(s, pos);
    auto b0 = static_cast<unsigned char>(s[pos]);
    if (n <= 1) {
        ++pos;
        return b0;
    }
    char32_t cp = b0 & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    pos += n;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t first_invalid(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t n = sequence_length(s, pos);
        if (n == 0) return pos;
        pos += n;
    }
    return std::string_view::npos;
}

std::string replace_invalid(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        if (const std::size_t n = sequence_length(s, pos); n > 0) {
            out.append(s.substr(pos, n));
            pos += n;
            continue;
        }
        // A start is the prefix of a well-formed sequence when continuation bytes can complete it.
        std::size_t bad = 1;
        const auto lead = static_cast<unsigned char>(s[pos]);
        if (lead >= 0xC2 && lead <= 0xF4) {
            while (pos + bad < s.size() && bad < 4) {
                std::string probe(s.substr(pos, bad + 1));
                probe.append(3, '\x80');
                if (sequence_length(probe, 0) == 0) break;
                ++bad;
            }
        }
        append(out, U'\uFFFD');
        pos += bad;
    }
    return out;
}

std::string slice(std::string_view s, std::ptrdiff_t start, std::ptrdiff_t stop) {
    std::size_t len = (start < 0 || stop < 0) ? length(s) : 0;
    std::size_t first = start < 0 ? clamp_bound(start, len) : static_cast<std::size_t>(start);
    std::size_t last = stop < 0 ? clamp_bound(stop, len) : static_cast<std::size_t>(stop);
    if (last <= first) return {};
    std::size_t from = offset_of(s, first);
    std::size_t to = from + offset_of(s.substr(from), last - first);
    return std::string(s.substr(from, to - from));
}

std::string pad(std::string_view s, std::size_t width, char align, char32_t fill) {
    std::size_t len = length(s);
    if (len >= width) return std::string(s);
    std::size_t total = width - len;
    std::size_t left = align == '>' ? total : align == '^' ? total / 2 : 0;
    std::string fill_text;
    append(fill_text, fill);
    std::string out;
    out.reserve(s.size() + total * fill_text.size());
    for (std::size_t i = 0; i < left; ++i) out += fill_text;
    out += s;
    for (std::size_t i = left; i < total; ++i) out += fill_text;
    return out;
}

}  // namespace quvenor::core::utf8
