// The cloud service's REST port, shared by the cloud client and the stand-in service: 8080, or the
// port that the environment variable QUVENOR_CLOUD_PORT names (so that a service of another kind
// may hold 8080, and several stand-ins can run on one machine).
#pragma once

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.hpp"

namespace quvenor::core {

inline constexpr int DEFAULT_SERVICE_PORT = 8080;
inline constexpr const char* SERVICE_PORT_VARIABLE = "QUVENOR_CLOUD_PORT";

// DEFAULT_SERVICE_PORT when the variable is unset or empty; a ValueError naming the variable when
// it holds anything but a port number from 1 to 65535.
inline int service_port() {
    const char* text = std::getenv(SERVICE_PORT_VARIABLE);
    if (text == nullptr || *text == '\0') return DEFAULT_SERVICE_PORT;
    const char* end = text + std::strlen(text);
    int port = 0;
    const auto [stop, error] = std::from_chars(text, end, port);
    if (error != std::errc() || stop != end || port < 1 || port > 65535) {
        throw core::ValueError(std::string(SERVICE_PORT_VARIABLE) + " is not a port number from 1 to 65535: '" + text +
                               "'");
    }
    return port;
}

}  // namespace quvenor::core
