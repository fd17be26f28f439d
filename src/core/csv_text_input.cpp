// Text-mode reading: blocks of bytes checked as strict UTF-8 (Python's rules and error texts)
// and universal line ends.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace quvenor::core::csv {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first flaw of a byte run as Python's UTF-8 decoder sees it. A sequence cut by the end of
// the run is `incomplete`, which only counts as a flaw at the end of the whole input.
struct Flaw {
    enum Kind { none, incomplete, invalid_start, invalid_continuation } kind = none;
    std::size_t start = 0;
    std::size_t length = 0;
};

// Length of the valid part of the sequence at s[0..n) that starts with the lead byte s[0]
// (>= 0xC2 and <= 0xF4), or the flaw that ends it.
Flaw check_sequence(const unsigned char* s, std::size_t n, std::size_t at, std::size_t& length) {
    const unsigned char lead = s[0];
    const std::size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t i = 1; i < need; ++i) {
        if (i == n) return {Flaw::incomplete, at, n};
        const unsigned char c = s[i];
        bool ok = is_continuation(c);
        if (ok && i == 1) {
            if (lead == 0xE0) ok = c >= 0xA0;
            else if (lead == 0xED) ok = c < 0xA0;
            else if (lead == 0xF0) ok = c >= 0x90;
            else if (lead == 0xF4) ok = c < 0x90;
        }
        if (!ok) return {Flaw::invalid_continuation, at, i};
    }
    length = need;
    return {};
}

Flaw first_flaw(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII go eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c < 0xC2 || c > 0xF4) return {Flaw::invalid_start, i, 1};
        std::size_t length = 0;
        Flaw flaw = check_sequence(s + i, n - i, i, length);
        if (flaw.kind != Flaw::none) return flaw;
        i += length;
    }
    return {};
}

std::string decode_error_text(const unsigned char* s, const Flaw& flaw, std::uint64_t base) {
    const char* reason = flaw.kind == Flaw::invalid_start          ? "invalid start byte"
                         : flaw.kind == Flaw::invalid_continuation ? "invalid continuation byte"
                                                                   : "unexpected end of data";
    const unsigned long long first = base + flaw.start;
    char text[160];
    if (flaw.length == 1) {
        std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %llu: %s",
                      static_cast<unsigned>(s[flaw.start]), first, reason);
    } else {
        std::snprintf(text, sizeof text, "'utf-8' codec can't decode bytes in position %llu-%llu: %s",
                      first, first + flaw.length - 1, reason);
    }
    return text;
}

// Python leaves a cut "\xED\xA0".."\xED\xBF" at the end of a block for the next one as well,
// although no continuation can make it valid.
bool held_back_surrogate(const unsigned char* s, std::size_t n, const Flaw& flaw) {
    return flaw.kind == Flaw::invalid_continuation && flaw.start + 2 == n && s[flaw.start] == 0xED &&
           is_continuation(s[flaw.start + 1]);
}

// "\r\n" and a lone "\r" become "\n" in buf[from..); `after_cr` carries a "\r" that ended the
// previous chunk, whose "\n" may start this one.
void translate_line_ends(std::string& buf, std::size_t from, bool& after_cr) {
    if (after_cr && from < buf.size()) {
        if (buf[from] == '\n') buf.erase(from, 1);
        after_cr = false;
    }
    char* data = buf.data();
    const std::size_t size = buf.size();
    auto* cr = static_cast<char*>(std::memchr(data + from, '\r', size - from));
    if (cr == nullptr) return;
    std::size_t out = static_cast<std::size_t>(cr - data);
    for (std::size_t in = out; in < size; ++in) {
        const char c = data[in];
        if (c != '\r') {
            data[out++] = c;
            continue;
        }
        data[out++] = '\n';
        if (in + 1 == size) after_cr = true;
        else if (data[in + 1] == '\n') ++in;
    }
    buf.resize(out);
}

}  // namespace

TextInput TextInput::open(const std::string& path, Decoding decoding) {
    TextInput input;
    input.decoding_ = decoding;
    input.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.fd_ < 0) OSError::raise(errno, path);
    struct stat info {};
    if (::fstat(input.fd_, &info) != 0) OSError::raise(errno, path);
    if (S_ISDIR(info.st_mode)) OSError::raise(EISDIR, path);
    return input;
}

TextInput TextInput::of_text(std::string text, Decoding decoding) {
    TextInput input;
    input.decoding_ = decoding;
    input.text_ = std::move(text);
    return input;
}

TextInput::TextInput(TextInput&& other) noexcept
    : decoding_(other.decoding_),
      fd_(std::exchange(other.fd_, -1)),
      text_(std::move(other.text_)),
      text_pos_(other.text_pos_),
      consumed_(other.consumed_),
      carry_(std::move(other.carry_)),
      after_cr_(other.after_cr_),
      done_(other.done_),
      flaw_(std::move(other.flaw_)) {}

TextInput& TextInput::operator=(TextInput&& other) noexcept {
    if (this != &other) {
        close();
        decoding_ = other.decoding_;
        fd_ = std::exchange(other.fd_, -1);
        text_ = std::move(other.text_);
        text_pos_ = other.text_pos_;
        consumed_ = other.consumed_;
        carry_ = std::move(other.carry_);
        after_cr_ = other.after_cr_;
        done_ = other.done_;
        flaw_ = std::move(other.flaw_);
    }
    return *this;
}

TextInput::~TextInput() { close(); }

void TextInput::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::size_t TextInput::fill(std::string& buf) {
    const std::size_t start = buf.size();
    if (fd_ < 0) {
        const std::size_t n = std::min(kBlockSize, text_.size() - text_pos_);
        buf.append(text_, text_pos_, n);
        text_pos_ += n;
        return n;
    }
    buf.resize(start + kBlockSize);
    for (;;) {
        interrupt::check();
        const ssize_t n = ::read(fd_, buf.data() + start, kBlockSize);
        if (n >= 0) {
            buf.resize(start + static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            const int err = errno;
            buf.resize(start);
            OSError::raise(err);
        }
    }
}

bool TextInput::read(std::string& buf) {
    if (!flaw_.empty()) throw UnicodeDecodeError(flaw_);
    if (done_) return false;
    const std::size_t start = buf.size();
    buf += carry_;
    const std::size_t got = fill(buf);
    const bool final = got == 0;
    // Positions in error texts count from the start of the input; at its end Python reports a
    // cut sequence relative to itself, from 0.
    const std::uint64_t base = final ? 0 : consumed_ - carry_.size();
    consumed_ += got;
    carry_.clear();

    const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data() + start);
    const std::size_t n = buf.size() - start;
    const Flaw flaw = first_flaw(bytes, n);
    if (flaw.kind != Flaw::none) {
        const bool cut = flaw.kind == Flaw::incomplete || held_back_surrogate(bytes, n, flaw);
        if (final || !cut) {
            std::string text = decode_error_text(bytes, flaw, base);
            if (decoding_ == Decoding::whole_blocks || flaw.start == 0) {
                buf.resize(start);
                throw UnicodeDecodeError(text);
            }
            flaw_ = std::move(text);
            buf.resize(start + flaw.start);
            translate_line_ends(buf, start, after_cr_);
            return true;
        }
        carry_.assign(buf, start + flaw.start, std::string::npos);
        buf.resize(start + flaw.start);
    }
    translate_line_ends(buf, start, after_cr_);
    if (final) done_ = true;
    return !final;
}

}  // namespace quvenor::core::csv
