/*
 * Turns secrets into forms that can be stored, and checks presented secrets against those forms. A
 * password digest is stretched with a fresh salt and stored beside its scheme, round count and
 * salt, so a later check reads these back from the text, derives the hash again and compares.
 * Session tokens are random hex text, looked up by a single unsalted hash. Both checks end in the
 * same constant-time comparison, and no state is kept between calls.
 */
#include "cloudservice/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "core/digest.hpp"
#include "core/errors.hpp"

namespace quvenor::cloudservice::secrets {

namespace {

// Written into each new hash and required by verify_digest, so changing it makes the hashes
// already stored fail to verify.
constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kTokenBytes = 32;
// A stored hash with more rounds than this is refused rather than left to stall a login.
constexpr long kMaxIterations = 10000000;

// High half of the byte first, so 0x0f gives "0f". The lower case matters: hashes are compared as
// text and is_token_text refuses capitals.
std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return hex;
}

std::vector<unsigned char> random_bytes(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    if (RAND_bytes(bytes.data(), static_cast<int>(size)) != 1)
        throw core::RuntimeError("the random number generator failed");
    return bytes;
}

// On false, bytes may hold the pairs read so far. Empty text succeeds with no bytes, which is why
// verify_digest checks for an empty salt itself.
bool from_hex(std::string_view hex, std::vector<unsigned char>& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // The end check catches a half-read pair: "4g" parses as 4 without an error but stops
        // after one character.
        if (ec != std::errc() || end != hex.data() + i + 2) return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

std::string pbkdf2(std::string_view digest, const std::vector<unsigned char>& salt, int iterations) {
    unsigned char out[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(digest.data(), static_cast<int>(digest.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out) != 1)
        throw core::RuntimeError("PBKDF2 failed");
    return to_hex(out, sizeof out);
}

// The fields of "scheme$iterations$salt$hash".
bool split_stored(std::string_view stored, std::string_view (&fields)[4]) {
    for (int i = 0; i < 3; ++i) {
        auto at = stored.find('$');
        if (at == std::string_view::npos) return false;
        fields[i] = stored.substr(0, at);
        stored.remove_prefix(at + 1);
    }
    // The last field takes the rest, so a fourth '$' would land in it and is refused.
    fields[3] = stored;
    return stored.find('$') == std::string_view::npos;
}

}  // namespace

std::string hash_digest(std::string_view digest) {
    const std::vector<unsigned char> salt = random_bytes(kSaltBytes);
    return std::string(kScheme) + "$" + std::to_string(PBKDF2_ITERATIONS) + "$" +
           to_hex(salt.data(), salt.size()) + "$" + pbkdf2(digest, salt, PBKDF2_ITERATIONS);
}

bool verify_digest(std::string_view digest, std::string_view stored) {
    std::string_view fields[4];
    if (!split_stored(stored, fields) || fields[0] != kScheme) return false;
    long iterations = 0;
    auto [end, ec] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), iterations);
    // The whole field must be a number, so "100000x" fails. The upper bound also keeps the later
    // cast to int exact.
    if (ec != std::errc() || end != fields[1].data() + fields[1].size() || iterations < 1 ||
        iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt;
    if (!from_hex(fields[2], salt) || salt.empty()) return false;
    return equal(pbkdf2(digest, salt, static_cast<int>(iterations)), fields[3]);
}

std::string new_token() {
    const std::vector<unsigned char> bytes = random_bytes(kTokenBytes);
    return to_hex(bytes.data(), bytes.size());
}

bool is_token_text(std::string_view text) {
    return text.size() == kTokenBytes * 2 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string token_digest(std::string_view token) { return core::digest::sha256_hex(token); }

bool token_matches(std::string_view token, const std::vector<std::string>& digests) {
    const std::string digest = token_digest(token);
    bool found = false;
    // Unlike ||, |= still evaluates equal after a match.
    for (const std::string& stored : digests) found |= equal(stored, digest);
    return found;
}

bool equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quvenor::cloudservice::secrets
