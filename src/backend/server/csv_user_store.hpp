// The user database of the standalone server: a users file that the cloud service keeps and
// replaces by rename. It is UTF-8 CSV without quoting, the header `userid,email,pwhash,token_sha256`
// and one account per line; `pwhash` is `pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>` or
// empty, and `token_sha256` the SHA-256 digests of the account's session tokens, each 64
// lower-case hex digits, joined by ';' (empty while the account has no session). No token is
// kept in the clear: a file of the earlier form with the header `userid,email,pwhash,token` is
// refused.
#pragma once

#include <optional>
#include <string>

#include "backend/jobs/user_store.hpp"
#include "backend/server/user_database.hpp"

namespace quvenor::server {

class CsvUserStore : public jobs::UserStore {
public:
    // Reads the file once, so that a missing or malformed file fails the start-up. The credential
    // getter is not needed for a file.
    explicit CsvUserStore(const UserDatabaseSettings& settings);

    // Reads the file again and accepts a token whose SHA-256 digest is one of an account whose
    // user id is made of A-Z, a-z, 0-9, '_' and '-' (and is the only user id of the settings when
    // they name one); every digest is compared in constant time: {valid: true, token, userid, userdir: <usersdir>/<userid>, email}. Any other
    // token gives {valid: false, token, userid: "", userdir: ""}. An unreadable or malformed file
    // is an error.
    core::Value authenticate_token(const std::string& token) const override;

private:
    std::string dbfname_;
    std::string usersdir_;
    std::optional<std::string> only_userid_;
};

}  // namespace quvenor::server
