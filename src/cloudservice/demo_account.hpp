// The default account of the build settings QUVENOR_DEMO_USER (e-mail address) and
// QUVENOR_DEMO_USER_MD5 (MD5 hex digest of its password).
#pragma once

#include <optional>
#include <string>

namespace quvenor::cloudservice {

struct DemoAccount {
    std::string email;
    std::string digest;
};

// The default account, or none when the build leaves it unset.
std::optional<DemoAccount> demo_account();

}  // namespace quvenor::cloudservice
