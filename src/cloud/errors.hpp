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

}  // namespace quvenor::cloud
