// Secrets of the accounts: salted password hashes, session tokens and their digests, constant-time
// comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::cloudservice::secrets {

// Work factor of new password hashes.
inline constexpr int PBKDF2_ITERATIONS = 100000;

// The stored form of the password digest that a client sends (the MD5 hex text of the
// password): PBKDF2-HMAC-SHA256 of that text with a fresh 16-byte random salt, written as
// "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>". The digest itself is never stored.
std::string hash_digest(std::string_view digest);

// Whether `digest` is the one that `stored` was made from; false for a stored text of another
// form. Compares in constant time.
bool verify_digest(std::string_view digest, std::string_view stored);

// A new session token: 32 random bytes as 64 lower-case hex digits.
std::string new_token();
// 64 lower-case hex digits: the form of a token and of a token digest.
bool is_token_text(std::string_view text);
// The stored form of a session token: its SHA-256 digest as 64 lower-case hex digits. A token is
// random and carries 256 bits, so a plain digest is as hard to invert as the token is to guess.
std::string token_digest(std::string_view token);
// Whether `token` is one of the tokens that `digests` were made from. Every digest is compared in
// full and in constant time, so the time taken tells nothing about which one matched.
bool token_matches(std::string_view token, const std::vector<std::string>& digests);

// Equality of two secret texts in time that depends on their lengths only.
bool equal(std::string_view a, std::string_view b);

}  // namespace quvenor::cloudservice::secrets
