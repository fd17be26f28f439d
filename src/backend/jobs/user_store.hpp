// The user store that the backend operations ask about each session token, and the error kind of
// a refused token.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/value.hpp"

namespace quvenor::jobs {

// A session token the user store does not accept. It carries no message.
class UnAuthorizedUserException : public core::Error {
public:
    UnAuthorizedUserException() : Error("UnAuthorizedUserException", "") {}
};

// A user id that may name a job log and a user folder: one or more of A-Z, a-z, 0-9, '_' and '-'.
bool is_safe_userid(std::string_view userid);

class UserStore {
public:
    virtual ~UserStore() = default;
    // The user record of `token`: a Dict with at least `valid` (true for an accepted token),
    // `userid` (names the user's job log) and `userdir` (the folder the user's files are in).
    // Called from the operations' thread; implementations must be safe to call from any thread.
    virtual core::Value authenticate_token(const std::string& token) const = 0;
};

}  // namespace quvenor::jobs
