/*
 * Turns the users file into accounts and checks session tokens against the digests stored in it.
 * The constructor parses the file once and drops the result, while each authentication parses it
 * anew, so a replaced file counts from the next call on and no cache has to be kept in step. Both
 * use the same reader, which throws on a wrong header but passes over unusable account lines in
 * silence.
 */
#include "backend/server/csv_user_store.hpp"

#include <openssl/crypto.h>

#include <string_view>
#include <vector>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/pytext.hpp"

namespace quvenor::server {

namespace {

constexpr std::string_view kHeader = "userid,email,pwhash,token_sha256";
constexpr std::string_view kClearTokensHeader = "userid,email,pwhash,token";
// A session token and the SHA-256 digest that the file holds of it are both 64 hex digits.
constexpr std::size_t kTokenLength = 64;
constexpr std::size_t kDigestLength = 64;

struct Account {
    std::string userid;
    std::string email;
    std::vector<std::string> token_digests;
};

// The exact length matters beyond form: authenticate_token compares kDigestLength bytes of each
// stored digest without looking at its size.
bool is_digest(std::string_view s) {
    if (s.size() != kDigestLength) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The result therefore has at least one element, which read_accounts relies on for the header
// line. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (std::size_t at; (at = text.find(sep)) != std::string_view::npos; text.remove_prefix(at + 1)) {
        parts.push_back(text.substr(0, at));
    }
    parts.push_back(text);
    return parts;
}

// The accounts that may hold a session: a safe user id and well-formed token digests.
std::vector<Account> read_accounts(const std::string& dbfname) {
    // The lines, header and fields below are views into this string, so it has to outlive them;
    // Account takes copies.
    const std::string text = core::files::read_file(dbfname);
    std::vector<std::string_view> lines = split(text, '\n');
    for (auto& line : lines) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    std::string_view header = lines.front();
    if (header.substr(0, 3) == "\xEF\xBB\xBF") header.remove_prefix(3);
    // Tested ahead of the general header check, so that the earlier form gets a message that says
    // how to convert it.
    if (header == kClearTokensHeader) {
        throw core::ValueError("users file " + core::py::repr_str(dbfname) +
                               " holds session tokens in the clear (header " + core::py::repr_str(kClearTokensHeader) +
                               "): start quvenor-cloud once on its state folder, which rewrites it with their SHA-256 "
                               "digests under the header " + core::py::repr_str(kHeader));
    }
    if (header != kHeader) {
        throw core::ValueError("users file " + core::py::repr_str(dbfname) + " does not begin with the header " +
                               core::py::repr_str(kHeader));
    }
    std::vector<Account> accounts;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = split(lines[i], ',');
        // The empty line after a final newline splits into one field and is dropped here. The user
        // id must pass because it later becomes the last part of a directory path.
        if (fields.size() != 4 || !jobs::is_safe_userid(fields[0]) || fields[3].empty()) continue;
        Account account{std::string(fields[0]), std::string(fields[1]), {}};
        for (std::string_view digest : split(fields[3], ';')) {
            // A malformed digest drops out alone; the account's other digests still count.
            if (is_digest(digest)) account.token_digests.emplace_back(digest);
        }
        accounts.push_back(std::move(account));
    }
    return accounts;
}

}  // namespace

CsvUserStore::CsvUserStore(const UserDatabaseSettings& settings)
    : dbfname_(settings.dbfname), usersdir_(settings.usersdir), only_userid_(settings.only_userid) {
    read_accounts(dbfname_);
}

core::Value CsvUserStore::authenticate_token(const std::string& token) const {
    // Points into the local `accounts`. If two accounts hold the same digest, the later line wins,
    // as the loop runs on after a match.
    const Account* match = nullptr;
    const std::vector<Account> accounts = read_accounts(dbfname_);
    if (token.size() == kTokenLength) {
        // Every digest of every account is compared in full, so the time taken tells nothing
        // about the tokens.
        const std::string digest = core::digest::sha256_hex(token);
        for (const Account& account : accounts) {
            for (const std::string& stored : account.token_digests) {
                if (CRYPTO_memcmp(stored.data(), digest.data(), kDigestLength) == 0) match = &account;
            }
        }
        // Another user's valid token is refused like an unknown one.
        if (match != nullptr && only_userid_ && match->userid != *only_userid_) match = nullptr;
    }
    if (match == nullptr) return core::Value::dict({{"valid", false}, {"token", token}, {"userid", ""}, {"userdir", ""}});
    return core::Value::dict({{"valid", true},
                              {"token", token},
                              {"userid", match->userid},
                              {"userdir", usersdir_ + "/" + match->userid},
                              {"email", match->email}});
}

}  // namespace quvenor::server
