// Checksums and digests: zlib's CRC-32 of bytes, texts and files; SHA-1, SHA-256 and MD5 hex digests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quvenor::core::digest {

// zlib's crc32 of `bytes`, continued from `running` (0 starts a fresh checksum).
std::uint32_t crc32(std::string_view bytes, std::uint32_t running = 0);

// The file CRC-32 text: CRC-32 of the file's bytes read in blocks of 65536, as 8 lower-case hex
// digits. Never fails: a file that cannot be opened or read (missing, a folder, no permission)
// gives "00000000", as does an empty file.
std::string file_crc32(const std::string& path);

// Lower-case hex digests of `bytes`.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

}  // namespace quvenor::core::digest
