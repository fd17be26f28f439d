/*
 * Keeps the login sessions in one file that is read anew at each call, with nothing cached in
 * memory. Opening a session rewrites the whole list under the mutex, so that two logins at once
 * cannot lose each other's line; looking up a token takes no lock and relies on the file being
 * replaced in one step.
 */
#include "cloudservice/sessions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cloudservice/secrets.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

std::vector<Account> read_sessions(const std::string& path) {
    struct stat st{};
    // Only a missing file means no session; after another stat failure the read is still tried.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
    return parse_users(core::files::read_file(path));
}

}  // namespace

SessionStore::SessionStore(std::string path) : path_(std::move(path)) {}

void SessionStore::create_file() {
    const std::lock_guard lock(mutex_);
    core::files::remove_stale_temporaries(path_);
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) core::files::write_file_atomic(path_, format_users({}), 0600);
}

std::string SessionStore::open(const Account& account, std::string_view keep) {
    const std::lock_guard lock(mutex_);
    std::vector<Account> sessions = read_sessions(path_);
    const std::string token = secrets::new_token();
    sessions.push_back({account.userid, account.email, "", token});
    // Oldest first: the first of the account's sessions that may end, until it has its maximum.
    auto count = static_cast<std::size_t>(
        std::count_if(sessions.begin(), sessions.end(), [&](const Account& s) { return s.userid == account.userid; }));
    // The new session stands last, so older ones go first: with 64 there before, the count is 65
    // and one goes, the second if the first holds `keep`.
    for (auto it = sessions.begin(); count > MAX_PER_ACCOUNT && it != sessions.end();) {
        if (it->userid == account.userid && it->token != keep) {
            it = sessions.erase(it);
            --count;
        } else {
            ++it;
        }
    }
    core::files::write_file_atomic(path_, format_users(sessions), 0600);
    return token;
}

std::optional<std::string> SessionStore::userid(std::string_view token) const {
    if (token.empty()) return std::nullopt;
    std::optional<std::string> result;
    for (const Account& session : read_sessions(path_)) {
        if (secrets::equal(session.token, token)) result = session.userid;
    }
    return result;
}

}  // namespace quvenor::cloudservice
