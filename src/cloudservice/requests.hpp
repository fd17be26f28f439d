// The answers to the service's requests, under /v0: logins and password changes, usage
// reports, and each user's backend and files. Transport, TLS and logging are service.cpp's.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>
#include <string_view>

#include "cloudservice/accounts.hpp"
#include "cloudservice/backends.hpp"
#include "cloudservice/force_hooks.hpp"
#include "cloudservice/sessions.hpp"
#include "cloudservice/state_folder.hpp"
#include "core/value.hpp"

namespace quvenor::cloudservice {

class Requests {
public:
    Requests(StateFolder state, AccountStore& accounts, SessionStore& sessions, BackendPool& backends,
             ForceHooks& hooks);

    // The port that key texts name.
    void set_port(int port) { port_ = port; }

    // Answers one request. `content` reads a body that is still unread; every path reads it to
    // its end, so that the connection stays usable.
    void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* content);

private:
    void login(const std::string& kind, const httplib::Request& req, httplib::Response& res);
    // The reply to a login of `account` through `req`: a new session's token, and the key text
    // (with the account's own token) that a later key login uses.
    core::Value login_reply(const Account& account, const httplib::Request& req) const;
    // The account of `token`: the account's own token or the token of one of its sessions.
    std::optional<Account> account_of(std::string_view token) const;
    void user_request(const std::string& kind, const std::string& userid, const httplib::Request& req,
                      httplib::Response& res, const httplib::ContentReader* content);
    void send_file(const std::string& kind, const std::string& userid, const httplib::Request& req,
                   httplib::Response& res);
    void upload(const std::string& userid, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* content);

    StateFolder state_;
    AccountStore& accounts_;
    SessionStore& sessions_;
    BackendPool& backends_;
    ForceHooks& hooks_;
    int port_ = 0;
};

}  // namespace quvenor::cloudservice
