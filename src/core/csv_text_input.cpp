// Text-mode reading: blocks of bytes checked as strict UTF-8 (Python's rules and error texts)
// and universal line ends.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace quvenor::core::csv {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr std::string_view kMark = "\xef\xbb\xbf";  // U+FEFF, the byte-order mark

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

// The bytes of 0x80..0x9F that Windows-1252 gives a character: all but 81, 8d, 8f, 90 and 9d.
bool windows_1252_character(unsigned char c) {
    return c >= 0x80 && c <= 0x9f && c != 0x81 && c != 0x8d && c != 0x8f && c != 0x90 && c != 0x9d;
}

}  // namespace

bool windows_1252_bytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string bytes;  // a sequence cut by the end of the last block, then the next block
    std::string block(kBlockSize, '\0');
    bool found = false;
    for (bool final = false; !found && !final;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        final = n <= 0;
        if (!final) bytes.append(block, 0, static_cast<std::size_t>(n));
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t at = 0;
        while (!found && at < bytes.size()) {
            const Flaw flaw = first_flaw(s + at, bytes.size() - at);
            if (flaw.kind == Flaw::none) {
                at = bytes.size();
            } else if (flaw.kind == Flaw::incomplete && !final) {
                at += flaw.start;
                break;
            } else {
                for (std::size_t i = 0; i < flaw.length; ++i) found = found || windows_1252_character(s[at + flaw.start + i]);
                at += flaw.start + flaw.length;
            }
        }
        bytes.erase(0, at);
    }
    ::close(fd);
    return found;
}

// The chunks a thread of its own decodes ahead of the caller, in order, each with the outcome
// its read() has: more text to come, the end, or a failure. The thread ends after the end or a
// failure, or when asked to stop; chunks already decoded stay queued.
struct TextInput::Ahead {
    struct Chunk {
        std::string text;
        bool more = false;
        std::exception_ptr failure;
    };
    static constexpr std::size_t kQueued = 2;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> queued;
    std::vector<std::string> spare;  // buffers handed back, for the next chunks
    bool stop = false;
    bool ended = false;              // the last chunk is queued or taken: no thread is needed
    bool direct = false;             // reads go on without the thread: it took its last chunk,
                                     // or none could be started
    std::thread thread;
};

TextInput::TextInput() = default;

TextInput TextInput::open(const std::string& path, Decoding decoding, ReadAhead ahead, Mark mark) {
    TextInput input;
    input.decoding_ = decoding;
    input.mark_kind_ = mark;
    input.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input.fd_ < 0) OSError::raise(errno, path);
    struct stat info {};
    if (::fstat(input.fd_, &info) != 0) OSError::raise(errno, path);
    if (S_ISDIR(info.st_mode)) OSError::raise(EISDIR, path);
    if (ahead == ReadAhead::yes) input.ahead_ = std::make_unique<Ahead>();
    return input;
}

TextInput TextInput::of_text(std::string text, Decoding decoding, Mark mark) {
    TextInput input;
    input.decoding_ = decoding;
    input.mark_kind_ = mark;
    input.text_ = std::move(text);
    return input;
}

// The thread works on this object's members: it is stopped before they move, and a later read()
// of the new object starts another one.
TextInput::TextInput(TextInput&& other) noexcept
    : decoding_(other.decoding_),
      mark_kind_(other.mark_kind_),
      fd_((other.stop_ahead(), std::exchange(other.fd_, -1))),
      text_(std::move(other.text_)),
      text_pos_(other.text_pos_),
      consumed_(other.consumed_),
      mark_(other.mark_),
      carry_(std::move(other.carry_)),
      after_cr_(other.after_cr_),
      done_(other.done_),
      flaw_(std::move(other.flaw_)),
      flaw_line_(other.flaw_line_),
      ahead_(std::move(other.ahead_)) {}

TextInput& TextInput::operator=(TextInput&& other) noexcept {
    if (this != &other) {
        stop_ahead();
        close();
        other.stop_ahead();
        decoding_ = other.decoding_;
        mark_kind_ = other.mark_kind_;
        fd_ = std::exchange(other.fd_, -1);
        text_ = std::move(other.text_);
        text_pos_ = other.text_pos_;
        consumed_ = other.consumed_;
        mark_ = other.mark_;
        carry_ = std::move(other.carry_);
        after_cr_ = other.after_cr_;
        done_ = other.done_;
        flaw_ = std::move(other.flaw_);
        flaw_line_ = other.flaw_line_;
        ahead_ = std::move(other.ahead_);
    }
    return *this;
}

TextInput::~TextInput() {
    stop_ahead();
    close();
}

void TextInput::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TextInput::stop_ahead() noexcept {
    if (!ahead_ || !ahead_->thread.joinable()) return;
    {
        const std::lock_guard lock(ahead_->mutex);
        ahead_->stop = true;
    }
    ahead_->changed.notify_all();
    ahead_->thread.join();
    ahead_->stop = false;
}

// `on_caller`: the caller's own thread, where a pending Ctrl-C is raised.
std::size_t TextInput::fill(std::string& buf, bool on_caller) {
    const std::size_t start = buf.size();
    if (fd_ < 0) {
        const std::size_t n = std::min(kBlockSize, text_.size() - text_pos_);
        buf.append(text_, text_pos_, n);
        text_pos_ += n;
        return n;
    }
    buf.resize(start + kBlockSize);
    for (;;) {
        if (on_caller) interrupt::check();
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

void TextInput::produce() {
    Ahead& ahead = *ahead_;
    for (;;) {
        Ahead::Chunk chunk;
        {
            std::unique_lock lock(ahead.mutex);
            ahead.changed.wait(lock, [&] { return ahead.stop || ahead.queued.size() < Ahead::kQueued; });
            if (ahead.stop) return;
            if (!ahead.spare.empty()) {
                chunk.text = std::move(ahead.spare.back());
                ahead.spare.pop_back();
            }
        }
        chunk.text.clear();
        try {
            chunk.more = decode(chunk.text, false);
        } catch (...) {
            chunk.failure = std::current_exception();
        }
        const bool last = chunk.failure || !chunk.more;
        {
            const std::lock_guard lock(ahead.mutex);
            ahead.queued.push_back(std::move(chunk));
            ahead.ended = last;
        }
        ahead.changed.notify_all();
        if (last) return;
    }
}

bool TextInput::read(std::string& buf) {
    if (!ahead_ || ahead_->direct) return decode(buf, true);
    interrupt::check();
    Ahead& ahead = *ahead_;
    std::unique_lock lock(ahead.mutex);
    if (ahead.queued.empty() && !ahead.ended && !ahead.thread.joinable()) {
        // Ctrl-C stays with the caller's thread.
        const interrupt::SigintBlocked blocked;
        try {
            ahead.thread = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // No room for a thread (a tight memory limit): the caller reads on by itself.
            ahead.direct = true;
            lock.unlock();
            return decode(buf, true);
        }
    }
    ahead.changed.wait(lock, [&] { return !ahead.queued.empty(); });
    Ahead::Chunk chunk = std::move(ahead.queued.front());
    ahead.queued.pop_front();
    if (chunk.failure || !chunk.more) {
        // The thread has ended; what comes after this chunk is read as without it.
        lock.unlock();
        if (ahead.thread.joinable()) ahead.thread.join();
        ahead.direct = true;
        if (chunk.failure) std::rethrow_exception(chunk.failure);
        buf += chunk.text;
        return false;
    }
    buf += chunk.text;
    ahead.spare.push_back(std::move(chunk.text));
    lock.unlock();
    ahead.changed.notify_all();
    return true;
}

bool TextInput::decode(std::string& buf, bool on_caller) {
    if (!flaw_.empty()) throw DecodeError(flaw_, flaw_line_);
    if (done_) return false;
    const std::size_t start = buf.size();
    buf += carry_;
    const bool first = consumed_ == 0 && mark_kind_ == Mark::dropped;
    const std::size_t got = fill(buf, on_caller);
    const bool final = got == 0;
    // The byte offset in the input of buf[start].
    std::uint64_t offset = consumed_ - carry_.size();
    consumed_ += got;
    carry_.clear();
    // A byte-order mark that opens the input is not text, as the codec utf-8-sig reads it; an
    // input that is only the start of one is an empty text.
    if (first && buf.compare(start, kMark.size(), kMark) == 0) {
        buf.erase(start, kMark.size());
        mark_ = kMark.size();
        offset = mark_;
    } else if (final && offset == 0 && kMark.starts_with(std::string_view(buf).substr(start))) {
        buf.resize(start);
        done_ = true;
        return false;
    }
    // Positions in error texts count from the start of the input (after a mark); at its end
    // Python reports a cut sequence relative to itself, from 0.
    const std::uint64_t base = final ? 0 : offset - mark_;

    const auto* bytes = reinterpret_cast<const unsigned char*>(buf.data() + start);
    const std::size_t n = buf.size() - start;
    const Flaw flaw = first_flaw(bytes, n);
    if (flaw.kind != Flaw::none) {
        const bool cut = flaw.kind == Flaw::incomplete || held_back_surrogate(bytes, n, flaw);
        if (final || !cut) {
            std::string text = decode_error_text(bytes, flaw, base);
            const std::uint64_t line = line_at(offset + flaw.start);
            if (decoding_ == Decoding::whole_blocks || flaw.start == 0) {
                buf.resize(start);
                throw DecodeError(text, line);
            }
            flaw_ = std::move(text);
            flaw_line_ = line;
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

// Line ends ("\n", "\r\n", a lone "\r") of the input before byte `offset`, plus one. Only a failure
// asks, so a file is read again from its start.
std::uint64_t TextInput::line_at(std::uint64_t offset) const {
    std::uint64_t ends = 0;
    bool after_cr = false;
    const auto count = [&](const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (s[i] == '\n') ends += after_cr ? 0 : 1;
            else if (s[i] == '\r') ++ends;
            after_cr = s[i] == '\r';
        }
    };
    if (fd_ < 0) {
        count(text_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size())));
        return ends + 1;
    }
    std::string block(kBlockSize, '\0');
    for (std::uint64_t at = 0; at < offset;) {
        const ssize_t n = ::pread(fd_, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, offset - at)),
                                  static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;  // the line is not known
        count(block.data(), static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return ends + 1;
}

}  // namespace quvenor::core::csv
