#include "cloudservice/users_file.hpp"

#include "core/errors.hpp"

namespace quvenor::cloudservice {

namespace {

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        auto comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

}  // namespace

std::vector<Account> parse_users(std::string_view text) {
    std::vector<Account> accounts;
    int number = 0;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (number == 1) {
            if (line != USERS_HEADER)
                throw core::ValueError("users file: line 1 is not the header " + std::string(USERS_HEADER));
            continue;
        }
        auto fields = split_fields(line);
        if (fields.size() != 4)
            throw core::ValueError("users file: line " + std::to_string(number) + " has " +
                                   std::to_string(fields.size()) + " fields, not 4");
        accounts.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                            std::string(fields[3])});
    }
    return accounts;
}

std::string format_users(const std::vector<Account>& accounts) {
    std::string text(USERS_HEADER);
    text += '\n';
    for (const auto& a : accounts) text += a.userid + "," + a.email + "," + a.pwhash + "," + a.token + "\n";
    return text;
}

bool is_valid_email(std::string_view email) {
    for (char c : email) {
        if (c <= ' ' || c > '~' || c == ',' || c == '"') return false;
    }
    auto at = email.find('@');
    return at != std::string_view::npos && at != 0 && at + 1 != email.size();
}

}  // namespace quvenor::cloudservice
