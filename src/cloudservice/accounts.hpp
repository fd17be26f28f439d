// The account store over the users file: adding accounts, e-mail and token logins, password
// changes. Every change is made under a lock (a mutex in the process, flock on a lock file
// beside the users file across processes) and written through a temporary file and a rename.
// Reads take the file as it is, so an account added by another process is seen at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudservice/users_file.hpp"

namespace quvenor::cloudservice {

class AccountStore {
public:
    // `users_file` is the users file, `users_root` the folder of the accounts' folders.
    AccountStore(std::string users_file, std::string users_root);

    // Creates the users file, with no account, when it does not exist, and removes the temporary
    // files of the users file that a killed process left. Called once at the service's start.
    void create_file();

    // Stores the account of `email` with the password digest `digest` (the password's MD5 hex
    // text): a new e-mail gets the next userid, an existing one keeps its userid and token.
    // Creates the account's folder. Returns the userid. A ValueError for an e-mail that the
    // users file cannot hold or a digest that is not 32 lower-case hex digits.
    std::string set_password(std::string_view email, std::string_view digest);
    // Adds the account when no account of `email` exists; an existing one is left as it is.
    void add_if_missing(std::string_view email, std::string_view digest);

    // The account of `email` when `digest` is its password's, with its token, which is made at
    // the account's first login and kept from then on.
    std::optional<Account> login(std::string_view email, std::string_view digest);
    // The account whose token is `token`; none for the empty text.
    std::optional<Account> find_by_token(std::string_view token) const;
    // The account `userid`.
    std::optional<Account> find_by_userid(std::string_view userid) const;

    enum class PasswordChange { Changed, UnknownToken, WrongOldDigest, BadNewDigest };
    // Replaces the password of the token's account when `old_digest` is its current one.
    // `new_digest` must be an MD5 hex text (32 lower-case hex digits).
    PasswordChange change_password(std::string_view token, std::string_view old_digest,
                                   std::string_view new_digest);

    const std::string& users_root() const noexcept { return users_root_; }

private:
    std::vector<Account> load() const;
    // Runs `change` on the accounts read under the lock and writes them back when it says so.
    template <typename Change>
    void update(Change&& change);
    void create_folder(const std::string& userid) const;

    std::string users_file_;
    std::string users_root_;
    std::mutex mutex_;
};

}  // namespace quvenor::cloudservice
