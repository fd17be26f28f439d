// The account store over the users file: adding accounts, e-mail and token logins, password
// changes. Every change is made under a lock (a mutex in the process, flock on a lock file
// beside the users file across processes) and written through a temporary file and a rename.
// Reads take the file as it is, so an account added by another process is seen at once. Each
// change also rewrites the user database of every backend whose account's sessions it changed.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloudservice/state_folder.hpp"
#include "cloudservice/users_file.hpp"

namespace quvenor::cloudservice {

// The sessions an account keeps: a login beyond these ends the one unused longest. The default
// account is shared by every client without a key file, so this is how many of them can run at once.
inline constexpr std::size_t MAX_SESSIONS = 1024;

// An account with the session token of one login.
struct Session {
    Account account;
    std::string token;
};

class AccountStore {
public:
    // The users file, the users' folders and the backends' user databases of `state`.
    explicit AccountStore(const StateFolder& state);

    // Creates the users file, with no account, when it does not exist, rewrites one whose tokens
    // are in the clear as their digests, writes every backend's user database, and removes the
    // temporary files of these files that a killed process left. Called once at the service's
    // start.
    void create_file();

    // Stores the account of `email` with the password digest `digest` (the password's MD5 hex
    // text): a new e-mail gets the next userid, an existing one keeps its userid and sessions.
    // Creates the account's folder. Returns the userid. A ValueError for an e-mail that the
    // users file cannot hold or a digest that is not 32 lower-case hex digits.
    std::string set_password(std::string_view email, std::string_view digest);
    // Adds the account when no account of `email` exists; an existing one is left as it is.
    void add_if_missing(std::string_view email, std::string_view digest);

    // The token digest of the session that the account `userid` must keep, or the empty text.
    using HeldSession = std::function<std::string(const std::string& userid)>;

    // A new session of the account of `email` when `digest` is its password's: a fresh token,
    // whose digest the account keeps beside those of its earlier sessions. Beyond MAX_SESSIONS
    // those unused longest end, but never the session that `held` names (the session of the run
    // that holds the account's backend).
    std::optional<Session> login(std::string_view email, std::string_view digest, const HeldSession& held);
    // A new session of the account that holds the session `token` (a key login), as login() opens
    // one; `token` itself stays and counts as used now. None when no account holds it.
    std::optional<Session> login_by_token(std::string_view token, const HeldSession& held);
    // The account that holds the session `token`; none for the empty text.
    std::optional<Account> find_by_token(std::string_view token) const;

    enum class PasswordChange { Changed, UnknownToken, WrongOldDigest, BadNewDigest };
    // Replaces the password of the token's account when `old_digest` is its current one, and ends
    // every other session of the account: the session of `token` stays. `new_digest` must be an
    // MD5 hex text (32 lower-case hex digits).
    PasswordChange change_password(std::string_view token, std::string_view old_digest,
                                   std::string_view new_digest);

    const std::string& users_root() const noexcept { return users_root_; }

private:
    UsersFile load() const;
    // Runs `change` on the accounts read under the lock and writes them back when it says so.
    template <typename Change>
    void update(Change&& change);
    void create_folder(const std::string& userid) const;
    // Opens a new session of the account `userid` under the lock, keeping the digests in `keep`;
    // the session of the digest `used` (empty for none) becomes the most recently used.
    std::optional<Session> open_session(const std::string& userid, const std::vector<std::string>& keep,
                                        const std::string& used = {});
    // Writes the user database of the account's backend: the account without its password hash.
    void write_backend_database(const Account& account) const;

    StateFolder state_;
    std::string users_file_;
    std::string users_root_;
    std::mutex mutex_;
};

}  // namespace quvenor::cloudservice
