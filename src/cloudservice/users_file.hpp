// The users file: the accounts of the service.
//
// UTF-8 text, one account per line after the header line "userid,email,pwhash,token_sha256",
// fields separated by commas and never quoted (no field may hold a comma, a quote or a line end):
//   userid        "u" and a number, in creation order; the account's folder is <users root>/<userid>
//   email         the login name
//   pwhash        "pbkdf2_sha256$<iterations>$<salt hex>$<hash hex>" of the password's MD5 hex text
//   token_sha256  the SHA-256 hex digests of the account's session tokens, oldest first, joined
//                 by ';'; empty before the first login. A token itself is never stored.
// A file of the earlier form, header "userid,email,pwhash,token" and the one session token in
// the clear, is read as its digests and rewritten in this form at the service's start.
// The service replaces the file by a rename, so a reader always sees a whole file. Each backend
// reads a file of the same form that holds its own account alone, without the password hash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::cloudservice {

struct Account {
    std::string userid;
    std::string email;
    std::string pwhash;
    std::vector<std::string> token_digests;
};

inline constexpr std::string_view USERS_HEADER = "userid,email,pwhash,token_sha256";
inline constexpr std::string_view CLEAR_TOKENS_HEADER = "userid,email,pwhash,token";

struct UsersFile {
    std::vector<Account> accounts;
    bool clear_tokens = false;  // read from the earlier form: to be rewritten
};

// The accounts of a users file's text. A wrong header, a line without exactly four fields or a
// token digest that is not 64 lower-case hex digits is a ValueError naming the line.
UsersFile parse_users(std::string_view text);
// The text of a users file.
std::string format_users(const std::vector<Account>& accounts);

// An e-mail address that the users file can hold: printable ASCII without blanks, commas or
// quotes, with an '@' that is neither first nor last.
bool is_valid_email(std::string_view email);

}  // namespace quvenor::cloudservice
