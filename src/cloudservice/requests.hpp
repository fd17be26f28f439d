// The answers to the service's requests, under /v0: logins and password changes, usage
// reports, and each user's backend and files. Transport, TLS and logging are service.cpp's.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloudservice/accounts.hpp"
#include "cloudservice/backends.hpp"
#include "cloudservice/force_hooks.hpp"
#include "cloudservice/uploads_in_progress.hpp"
#include "cloudservice/user_spaces.hpp"
#include "core/value.hpp"
#include "net/head_check.hpp"

namespace quvenor::cloudservice {

// The longest body that the service takes, that of an upload: a longer one is refused at its head.
inline constexpr std::uint64_t kMaxBodyBytes = std::uint64_t(4) << 30;

class Requests {
public:
    Requests(AccountStore& accounts, BackendPool& backends, UserSpaces& spaces, ForceHooks& hooks);

    // The port that key texts name.
    void set_port(int port) { port_ = port; }

    // Answers one request. `content` reads a body that is still unread; every path reads it to
    // its end, so that the connection stays usable.
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* content);

    // The verdict on the head of a request that has a body, before the body is read: only an
    // upload of the account that its token names, with a place among the account's bodies in
    // progress and room for the announced length in its folder (and, where the folders are
    // counted, on the disk), is read on.
    net::HeadVerdict check_head(const net::RequestHead& head);

private:
    void login(const std::string& kind, const httplib::Request& req, httplib::Response& res);
    // The reply to a login of `account` through `req`: the token of its new session `session`,
    // and the key text, naming the token `key_token`, that a later key login uses.
    core::Value login_reply(const Account& account, const std::string& key_token, const std::string& session,
                            const httplib::Request& req) const;
    // After a password change through the session `token`: the run of another session, which has
    // ended, no longer holds the account's backend.
    void end_other_run(const std::string& token);
    void user_request(const std::string& kind, const std::string& userid, const httplib::Request& req,
                      httplib::Response& res, const httplib::ContentReader* content);
    void send_file(const std::string& kind, const std::string& userid, const httplib::Request& req,
                   httplib::Response& res);
    void upload(const std::string& userid, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* content);

    AccountStore& accounts_;
    BackendPool& backends_;
    UserSpaces& spaces_;
    ForceHooks& hooks_;
    UploadsInProgress uploads_;
    int port_ = 0;
};

}  // namespace quvenor::cloudservice
