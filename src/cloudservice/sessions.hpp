// The login sessions. Every login is given a session token of its own, which its run sends with
// each request, so that the service can tell two runs of one account apart even when both came
// in with the token of one key file. The sessions file (sessions.csv) has the users file's format
// with empty password hashes, one line a session, and is the backends' user database: a backend
// accepts the sessions of its user. It is replaced by a rename, so a reader sees a whole file.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloudservice/users_file.hpp"

namespace quvenor::cloudservice {

class SessionStore {
public:
    // The sessions an account keeps; a new one beyond them ends the oldest.
    static constexpr std::size_t MAX_PER_ACCOUNT = 64;

    explicit SessionStore(std::string path);

    // Creates the file, with no session, when it does not exist, and removes the temporary files
    // that a killed service left. Called once at the service's start.
    void create_file();

    // A new session of `account`: its token. The account's oldest sessions beyond
    // MAX_PER_ACCOUNT end, but never `keep` (the session of the run that holds its backend).
    std::string open(const Account& account, std::string_view keep);

    // The userid of the session `token`; none when no session has that token.
    std::optional<std::string> userid(std::string_view token) const;

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    std::mutex mutex_;
};

}  // namespace quvenor::cloudservice
