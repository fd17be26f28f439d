/*
 * Builds the account from the two build settings and returns none if either is empty.
 */
#include "cloudservice/demo_account.hpp"

namespace quvenor::cloudservice {

std::optional<DemoAccount> demo_account() {
    DemoAccount account{QUVENOR_DEMO_USER, QUVENOR_DEMO_USER_MD5};
    if (account.email.empty() || account.digest.empty()) return std::nullopt;
    return account;
}

}  // namespace quvenor::cloudservice
