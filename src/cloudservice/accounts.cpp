/*
 * Keeps accounts, their password hashes and their session digests in the users file, and copies
 * accounts without the hash into the databases of their backends. Changes go through update(),
 * which takes the mutex and the file lock, reads the file anew, lets a lambda edit the accounts
 * and writes the result. Reads use load() without a lock; logins and password changes therefore
 * check the credentials first and look the row up again inside update(), as it may have changed
 * meanwhile. The mutex is not recursive, so a lambda given to update() must not call a method that
 * updates.
 */
#include "cloudservice/accounts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "cloudservice/secrets.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

// The lock of the users file across processes, held while it lives.
class FileLock {
public:
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile: a flock lasts until every
    // copy of its descriptor is closed, so an inherited one would prolong the lock. O_NOFOLLOW
    // makes a symbolic link at this path an error.
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) core::OSError::raise(errno, path);
        while (::flock(fd_, LOCK_EX) != 0) {
            // A signal may interrupt the wait, which then starts again. On a real failure the
            // destructor does not run, since the constructor has not finished, so the descriptor
            // is closed by hand; errno is saved first because close() may change it.
            if (errno != EINTR) {
                int err = errno;
                ::close(fd_);
                core::OSError::raise(err, path);
            }
        }
    }
    // Closing the descriptor gives up the lock; the lock file itself stays for the next holder.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Upper-case digits are refused, so one password has one accepted digest text.
bool is_md5_hex(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One more than the highest number in use, gaps left unfilled: "u1" and "u7" give "u8", no
// accounts give "u1". Ids of another form, such as "u", "u7x" or "guest", are passed over.
std::string next_userid(const std::vector<Account>& accounts) {
    long highest = 0;
    for (const auto& a : accounts) {
        long n = 0;
        const char* end = a.userid.data() + a.userid.size();
        if (a.userid.size() > 1 && a.userid[0] == 'u' && std::from_chars(a.userid.data() + 1, end, n).ptr == end)
            highest = std::max(highest, n);
    }
    return "u" + std::to_string(highest + 1);
}

// Spends the time of one hash check, so that an unknown e-mail answers as slowly as a known one.
void spend_check_time(std::string_view digest) {
    // Made at the first call and kept; the outcome of the check is dropped, as the caller refuses
    // the login anyway.
    static const std::string decoy = secrets::hash_digest("");
    secrets::verify_digest(digest, decoy);
}

}  // namespace

AccountStore::AccountStore(const StateFolder& state)
    : state_(state), users_file_(state.users_file()), users_root_(state.users()) {}

UsersFile AccountStore::load() const {
    struct stat st{};
    // Only a file that does not exist reads as no accounts. After any other stat failure the read
    // is still tried, so that an unreadable file is not mistaken for an empty one, which the next
    // change would write back.
    if (::stat(users_file_.c_str(), &st) != 0 && errno == ENOENT) return {};
    return parse_users(core::files::read_file(users_file_));
}

template <typename Change>
void AccountStore::update(Change&& change) {
    std::lock_guard guard(mutex_);
    // The lock is on a file of its own because each write renames a new file into the place of the
    // users file: a lock on the old one would not stop a process that opens the new one.
    FileLock lock(users_file_ + ".lock");
    // Read under the lock, so changes by other processes are kept. The untouched copy serves the
    // comparison below.
    const std::vector<Account> before = load().accounts;
    std::vector<Account> accounts = before;
    if (!change(accounts)) return;
    core::files::write_file_atomic(users_file_, format_users(accounts), 0600);
    for (const Account& account : accounts) {
        // A new account, or one with other digests or another e-mail, gets its backend database
        // rewritten. A change of the password hash alone does not count, as that database leaves
        // the hash out.
        auto old = std::find_if(before.begin(), before.end(), [&](const Account& a) { return a.userid == account.userid; });
        if (old == before.end() || old->token_digests != account.token_digests || old->email != account.email)
            write_backend_database(account);
    }
}

void AccountStore::write_backend_database(const Account& account) const {
    // The userid becomes part of a path, so one that is not a plain name gets no database.
    if (!core::files::is_base_name(account.userid)) return;
    const std::string folder = state_.backend_database_folder(account.userid);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) core::OSError::raise(errno, folder);
    // Cleared in a copy: the caller's account keeps its hash.
    Account alone = account;
    alone.pwhash.clear();
    // Readable by the group of its folder, which is the group of the user's sandbox where that has
    // a uid of its own (backends.hpp).
    core::files::write_file_atomic(state_.backend_database(account.userid), format_users({alone}), 0640);
}

void AccountStore::create_folder(const std::string& userid) const {
    const std::string folder = users_root_ + "/" + userid;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) core::OSError::raise(errno, folder);
}

void AccountStore::create_file() {
    std::lock_guard guard(mutex_);
    FileLock lock(users_file_ + ".lock");
    // Under the lock no writer runs: what is left was left by a process that was killed.
    core::files::remove_stale_temporaries(users_file_);
    struct stat st{};
    const UsersFile file = load();
    // Writes the file when it is missing or when its tokens were in the clear; otherwise it stays
    // untouched.
    if (::stat(users_file_.c_str(), &st) != 0 || file.clear_tokens)
        core::files::write_file_atomic(users_file_, format_users(file.accounts), 0600);
    for (const Account& account : file.accounts) {
        if (core::files::is_base_name(account.userid))
            core::files::remove_stale_temporaries(state_.backend_database(account.userid));
        // Written for each account, changed or not, so databases that no longer match the users
        // file are brought up to date.
        write_backend_database(account);
    }
}

std::string AccountStore::set_password(std::string_view email, std::string_view digest) {
    if (!is_valid_email(email))
        throw core::ValueError("invalid e-mail address '" + std::string(email) +
                               "': printable characters without blanks, commas or quotes, with an '@'");
    if (!is_md5_hex(digest)) throw core::ValueError("the password digest is not an MD5 hex text");
    std::string userid;
    update([&](std::vector<Account>& accounts) {
        auto found = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.email == email; });
        if (found == accounts.end()) {
            accounts.push_back({next_userid(accounts), std::string(email), "", {}});
            // push_back() may move the elements and so invalidates `found`; it is set again to the
            // new last one.
            found = accounts.end() - 1;
        }
        found->pwhash = secrets::hash_digest(digest);
        userid = found->userid;
        return true;
    });
    // Runs for existing accounts too, where a folder already there is no error. If it fails, the
    // account is stored all the same and a repeated call makes the folder.
    create_folder(userid);
    return userid;
}

void AccountStore::add_if_missing(std::string_view email, std::string_view digest) {
    const auto accounts = load().accounts;
    if (std::none_of(accounts.begin(), accounts.end(), [&](const Account& a) { return a.email == email; }))
        set_password(email, digest);
}

std::optional<Session> AccountStore::login(std::string_view email, std::string_view digest, const HeldSession& held) {
    const auto accounts = load().accounts;
    auto found = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.email == email; });
    if (found == accounts.end()) {
        spend_check_time(digest);
        return std::nullopt;
    }
    // Checked on a copy read without the lock, so that other changes need not wait for the hash
    // check; open_session() finds the row again by its userid.
    if (!secrets::verify_digest(digest, found->pwhash)) return std::nullopt;
    return open_session(found->userid, {held(found->userid)});
}

std::optional<Session> AccountStore::login_by_token(std::string_view token, const HeldSession& held) {
    const auto account = find_by_token(token);
    if (!account) return std::nullopt;
    const std::string used = secrets::token_digest(token);
    // Both the session of the running backend and the one logging in are kept when older sessions
    // end.
    return open_session(account->userid, {held(account->userid), used}, used);
}

std::optional<Session> AccountStore::open_session(const std::string& userid, const std::vector<std::string>& keep,
                                                  const std::string& used) {
    std::optional<Session> result;
    update([&](std::vector<Account>& current) {
        auto row = std::find_if(current.begin(), current.end(), [&](const Account& a) { return a.userid == userid; });
        // The account has gone since the caller's look: nothing is written and the result stays
        // empty.
        if (row == current.end()) return false;
        std::string token = secrets::new_token();
        auto& digests = row->token_digests;
        // Least recently used first: the key that logs in now moves behind the others.
        if (const auto key = std::find(digests.begin(), digests.end(), used); key != digests.end())
            std::rotate(key, key + 1, digests.end());
        digests.push_back(secrets::token_digest(token));
        // The first that may end, until the account has its maximum.
        for (auto it = digests.begin(); digests.size() > MAX_SESSIONS && it != digests.end();) {
            // With 1024 digests and the first one held, the new one makes 1025: the first is
            // passed over, the second erased, and the loop ends at 1024.
            if (std::find(keep.begin(), keep.end(), *it) == keep.end()) {
                it = digests.erase(it);
            } else {
                ++it;
            }
        }
        // Copied after the trimming, so the returned account lists the digests as they are stored.
        // The token in the clear leaves through this result; the file gets its digest.
        result = Session{*row, std::move(token)};
        return true;
    });
    return result;
}

std::optional<Account> AccountStore::find_by_token(std::string_view token) const {
    if (token.empty()) return std::nullopt;
    std::optional<Account> result;
    for (const auto& a : load().accounts) {
        // The loop goes on after a match.
        if (secrets::token_matches(token, a.token_digests)) result = a;
    }
    return result;
}

AccountStore::PasswordChange AccountStore::change_password(std::string_view token, std::string_view old_digest,
                                                           std::string_view new_digest) {
    auto account = find_by_token(token);
    if (!account) return PasswordChange::UnknownToken;
    if (!secrets::verify_digest(old_digest, account->pwhash)) return PasswordChange::WrongOldDigest;
    if (!is_md5_hex(new_digest)) return PasswordChange::BadNewDigest;
    // Hashed before update(), so the locks are not held for it.
    const std::string pwhash = secrets::hash_digest(new_digest);
    PasswordChange outcome = PasswordChange::UnknownToken;
    update([&](std::vector<Account>& accounts) {
        // The token is matched again under the lock: if its session ended since the first look,
        // nothing is written and the outcome stays UnknownToken.
        auto row = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) {
            return a.userid == account->userid && secrets::token_matches(token, a.token_digests);
        });
        if (row == accounts.end()) return false;
        row->pwhash = pwhash;
        // The other sessions end: one opened by whoever knew the old password or took a key file
        // logs in no more.
        row->token_digests = {secrets::token_digest(token)};
        outcome = PasswordChange::Changed;
        return true;
    });
    return outcome;
}

}  // namespace quvenor::cloudservice
