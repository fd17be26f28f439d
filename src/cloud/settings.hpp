// What a cloud client is configured with: the build's settings for the service and the default
// account, and the surroundings it works in (home folder, console, clock, sleep), which tests
// replace.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/console.hpp"

namespace quvenor::cloud {

struct Settings {
    // The build's settings, the user's home folder, the process's console, the system clock and a
    // sleep that Ctrl-C cuts short.
    Settings();

    std::string cloud_host;           // QUVENOR_CLOUD_HOST: the service's host name ("localhost")
    int cloud_port;                   // the service's REST port: core::service_port()
    std::string demo_user;            // QUVENOR_DEMO_USER: the default account's e-mail address
    std::string demo_user_md5;        // QUVENOR_DEMO_USER_MD5: its password digest
    std::string password_advice_url;  // QUVENOR_PASSWORD_ADVICE_URL: advice on strong passwords

    bool http_client;                 // HASREQUESTSLIB: whether the HTTP client speaks TLS
    std::optional<std::string> home;  // the user's home folder, nullopt when none is known
    std::shared_ptr<Console> console;
    std::function<std::chrono::system_clock::time_point()> clock;
    std::function<void(int seconds)> sleep;
};

}  // namespace quvenor::cloud
