/*
 * Turns the text of the users file into accounts and back. Parsing takes a line at a time, cuts it
 * at its commas and the last field into digests; the first bad line throws, so a caller gets the
 * whole list or nothing. A token in the clear is hashed while parsing, so formatting the parsed
 * accounts gives the current form.
 */
#include "cloudservice/users_file.hpp"

#include "cloudservice/secrets.hpp"
#include "core/errors.hpp"

namespace quvenor::cloudservice {

namespace {

// Empty fields are kept: "a,,b" gives three and "a," two. The views point into the caller's text.
std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        auto at = line.find(separator);
        fields.push_back(line.substr(0, at));
        if (at == std::string_view::npos) return fields;
        line.remove_prefix(at + 1);
    }
}

std::vector<std::string> token_digests(std::string_view field, bool clear_tokens, int number) {
    std::vector<std::string> digests;
    // An account before its first login: splitting "" would give one empty digest, which is no
    // digest.
    if (field.empty()) return digests;
    if (clear_tokens) return {secrets::token_digest(field)};
    for (std::string_view digest : split_fields(field, ';')) {
        if (!secrets::is_token_text(digest))
            throw core::ValueError("users file: line " + std::to_string(number) +
                                   " holds a token digest that is not 64 lower-case hex digits");
        digests.emplace_back(digest);
    }
    return digests;
}

}  // namespace

UsersFile parse_users(std::string_view text) {
    UsersFile file;
    int number = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Steps past the line end too, so a final newline starts no further line, while a blank
        // line between accounts has one field and is refused.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (number == 1) {
            file.clear_tokens = line == CLEAR_TOKENS_HEADER;
            if (line != USERS_HEADER && !file.clear_tokens)
                throw core::ValueError("users file: line 1 is not the header " + std::string(USERS_HEADER));
            continue;
        }
        auto fields = split_fields(line, ',');
        if (fields.size() != 4)
            throw core::ValueError("users file: line " + std::to_string(number) + " has " +
                                   std::to_string(fields.size()) + " fields, not 4");
        file.accounts.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                                 token_digests(fields[3], file.clear_tokens, number)});
    }
    return file;
}

std::string format_users(const std::vector<Account>& accounts) {
    std::string text(USERS_HEADER);
    text += '\n';
    for (const auto& a : accounts) {
        text += a.userid + "," + a.email + "," + a.pwhash + ",";
        // Without digests the line ends in its third comma, which parse_users still reads as four
        // fields.
        for (std::size_t i = 0; i < a.token_digests.size(); ++i) text += (i == 0 ? "" : ";") + a.token_digests[i];
        text += '\n';
    }
    return text;
}

bool is_valid_email(std::string_view email) {
    for (char c : email) {
        // Bytes beyond ASCII fail whether char is signed (negative, so below the blank) or not
        // (above '~').
        if (c <= ' ' || c > '~' || c == ',' || c == '"') return false;
    }
    auto at = email.find('@');
    return at != std::string_view::npos && at != 0 && at + 1 != email.size();
}

}  // namespace quvenor::cloudservice
