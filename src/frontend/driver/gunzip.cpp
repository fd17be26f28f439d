#include "frontend/driver/gunzip.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/pytext.hpp"

namespace quvenor::frontend::driver {
namespace {

constexpr std::size_t CHUNK = 64 * 1024;

std::string hex_text(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// The compressed file read chunk by chunk; the bytes not yet used are [pos, data.size()).
class Source {
public:
    explicit Source(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) core::OSError::raise(errno, path_);
    }
    ~Source() { ::close(fd_); }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Reads the next chunk when everything is used; false at the end of the file.
    bool refill() {
        if (pos < data.size()) return true;
        data.resize(CHUNK);
        pos = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) {
                core::interrupt::check();
                continue;
            }
            if (n < 0) core::OSError::raise(errno, path_);
            data.resize(static_cast<std::size_t>(n));
            return n > 0;
        }
    }

    std::string data;
    std::size_t pos = 0;

private:
    std::string path_;
    int fd_;
};

// The start of the next member: false at the end of the file, after any zero bytes that pad the
// end of a member. Data that is no member start is refused with its first two bytes.
bool at_member(Source& in, bool after_member) {
    if (after_member) {
        for (;;) {
            if (!in.refill()) return false;
            if (in.data[in.pos] != '\0') break;
            ++in.pos;
        }
    }
    std::string magic;
    while (magic.size() < 2 && in.refill()) {
        const std::size_t n = std::min<std::size_t>(2 - magic.size(), in.data.size() - in.pos);
        magic.append(in.data, in.pos, n);
        in.pos += n;
    }
    if (magic.empty()) return false;
    if (magic != "\x1f\x8b") throw core::OSError("Not a gzipped file (" + core::py::repr_bytes(magic) + ")");
    return true;
}

std::uint32_t little_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// zlib's inflater with gzip framing, one member at a time.
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw core::MemoryError("");
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Unpacks one member whose magic bytes were just taken from `in`.
    void member(Source& in, core::files::AtomicWriter& out) {
        inflateReset(&stream_);
        recent_.clear();
        if (feed("\x1f\x8b", out)) return;
        for (;;) {
            core::interrupt::check();
            if (!in.refill()) throw core::EOFError("Compressed file ended before the end-of-stream marker was reached");
            const bool ended = feed(std::string_view(in.data).substr(in.pos), out);
            in.pos = in.data.size() - stream_.avail_in;
            if (ended) return;
        }
    }

private:
    // Inflates `input` into `out`; true when the member ended (stream_.avail_in bytes unused).
    bool feed(std::string_view input, core::files::AtomicWriter& out) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        char buffer[CHUNK];
        int rc = Z_OK;
        bool full = false;  // output may be pending even when all input is taken
        while ((stream_.avail_in > 0 || full) && rc == Z_OK) {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            rc = inflate(&stream_, Z_NO_FLUSH);
            out.write(std::string_view(buffer, sizeof buffer - stream_.avail_out));
            full = stream_.avail_out == 0;
        }
        const std::string_view used = input.substr(0, input.size() - stream_.avail_in);
        recent_.append(used.substr(used.size() < 4 ? 0 : used.size() - 4));
        if (recent_.size() > 4) recent_.erase(0, recent_.size() - 4);
        if (rc == Z_STREAM_END) return true;
        if (rc == Z_OK || rc == Z_BUF_ERROR) return false;
        if (rc == Z_MEM_ERROR) throw core::MemoryError("");
        fail();
    }

    // Broken data, told as Python's gzip module tells it.
    [[noreturn]] void fail() const {
        const std::string reason = stream_.msg != nullptr ? stream_.msg : "invalid data";
        if (reason == "incorrect data check") {
            // zlib has just read the stored checksum: the last four bytes used.
            throw core::OSError("CRC check failed " + hex_text(little_endian(recent_)) + " != " +
                                hex_text(static_cast<std::uint32_t>(stream_.adler)));
        }
        if (reason == "incorrect length check") throw core::OSError("Incorrect length of data produced");
        if (reason == "unknown compression method") throw core::OSError("Unknown compression method");
        throw core::Error("error", "Error -3 while decompressing data: " + reason);
    }

    z_stream stream_{};
    std::string recent_;  // the last four input bytes inflated
};

}  // namespace

void gunzip_file(const std::string& source, const std::string& target) {
    Source in(source);
    core::files::AtomicWriter out(target);
    Inflater inflater;
    for (bool after_member = false; at_member(in, after_member); after_member = true) inflater.member(in, out);
    out.commit();
}

}  // namespace quvenor::frontend::driver
