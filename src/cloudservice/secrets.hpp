// Secrets of the accounts: salted password hashes, session tokens, constant-time comparison.
#pragma once

#include <string>
#include <string_view>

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

// Equality of two secret texts in time that depends on their lengths only.
bool equal(std::string_view a, std::string_view b);

}  // namespace quvenor::cloudservice::secrets
