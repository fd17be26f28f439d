// The users file: the accounts of the service. Its format is also that of the sessions file
// (sessions.hpp), which every per-user backend reads as its user database (RPCSERVER_USERDB).
//
// UTF-8 text, one account per line after the header line "userid,email,pwhash,token", fields
// separated by commas and never quoted (no field may hold a comma, a quote or a line end):
//   userid  "u" and a number, in creation order; the account's folder is <users root>/<userid>
//   email   the login name
//   pwhash  "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>" of the password's MD5 hex text
//   token   the account's token (its key files name it), 64 lower-case hex digits, or empty
//           before the first login
// The service replaces the file by a rename, so a reader always sees a whole file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::cloudservice {

struct Account {
    std::string userid;
    std::string email;
    std::string pwhash;
    std::string token;
};

inline constexpr std::string_view USERS_HEADER = "userid,email,pwhash,token";

// The accounts of a users file's text. A wrong header or a line without exactly four fields is
// a ValueError naming the line.
std::vector<Account> parse_users(std::string_view text);
// The text of a users file.
std::string format_users(const std::vector<Account>& accounts);

// An e-mail address that the users file can hold: printable ASCII without blanks, commas or
// quotes, with an '@' that is neither first nor last.
bool is_valid_email(std::string_view email);

}  // namespace quvenor::cloudservice
