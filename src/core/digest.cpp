/*
 * Computes CRC-32 checksums, with a local byte table for short inputs and zlib for longer ones,
 * and hex digests through OpenSSL's one-shot EVP call. The file checksum passes each block it
 * reads to crc32 together with the result so far, so memory stays at one block whatever the file's
 * size.
 */
#include "core/digest.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"

namespace quvenor::core::digest {

namespace {

constexpr std::size_t kFileBlock = 65536;

// The high four bits come first and leading zeros are kept: the byte 0x0f becomes "0f", so n bytes
// give 2n digits.
std::string hex(const unsigned char* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0xf];
    }
    return s;
}

std::string evp_hex(const EVP_MD* md, const char* name, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A digest that the OpenSSL in use refuses, as MD5 may be under a restricted policy, ends as a
    // ValueError and not as an empty text.
    if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) {
        throw ValueError(std::string("unsupported hash type ") + name);
    }
    return hex(out, len);
}

// CRC-32 (reflected polynomial 0xEDB88320) one byte at a time.
constexpr auto kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Eight shift steps for one byte value: 128 is shifted down to 1 in seven steps, and the
        // eighth makes entry 128 equal to 0xEDB88320.
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// Below this size zlib's setup costs more than it saves: table cells are mostly this short.
constexpr std::size_t kShortCrc = 32;

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t running) {
    if (bytes.size() < kShortCrc) {
        // Complemented on the way in and out, as zlib does, so a checksum begun on one path can
        // continue on the other.
        std::uint32_t c = ~running;
        for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
        return ~c;
    }
    uLong crc = running;
    while (!bytes.empty()) {
        // zlib takes the length as a uInt, so a view longer than that type can hold goes in
        // several pieces.
        auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(crc & 0xffffffffu);
}

std::string file_crc32(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "00000000";
    std::uint32_t crc = 0;
    char block[kFileBlock];
    for (;;) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A failure part way drops the checksum of the blocks already read.
            crc = 0;
            break;
        }
        if (n == 0) break;
        crc = crc32(std::string_view(block, static_cast<std::size_t>(n)), crc);
    }
    ::close(fd);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

std::string sha1_hex(std::string_view bytes) { return evp_hex(EVP_sha1(), "sha1", bytes); }

std::string sha256_hex(std::string_view bytes) { return evp_hex(EVP_sha256(), "sha256", bytes); }

std::string md5_hex(std::string_view bytes) { return evp_hex(EVP_md5(), "md5", bytes); }

}  // namespace quvenor::core::digest
