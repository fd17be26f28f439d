// The cloud client's failure kinds.
#pragma once

#include <string>

#include "core/errors.hpp"

namespace quvenor::cloud {

// A request to the cloud service failed, or its reply has a status the operation does not accept;
// the message names the operation.
class ConnectionError : public core::OSError {
public:
    explicit ConnectionError(const std::string& message) : core::OSError("ConnectionError", 0, message) {}
};

// The credentials at hand, a stored key, cannot be used for a login. Not a ConnectionError.
class AuthenticationError : public core::Error {
public:
    explicit AuthenticationError(const std::string& message = "") : core::Error("AuthenticationError", message) {}
};

// The service refused the key of a key file (its session has ended) and the e-mail login that
// follows could not ask for an address (no terminal: a scripted run). Its text says what to do.
class StoredKeyRefused : public ConnectionError {
public:
    explicit StoredKeyRefused(const std::string& key_file)
        : ConnectionError("The cloud service refused the key stored in " + key_file +
                          ": its session has ended (a password change elsewhere ends every session), and there "
                          "is no terminal to log in at. Run quvenor LOGOUT to remove the stored key, then quvenor "
                          "LOGIN.") {}
};

}  // namespace quvenor::cloud
