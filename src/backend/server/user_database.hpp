// Where the standalone server's user database comes from: the cloud environment (`aws`) when it is
// set up, else the RPCSERVER_USERDB environment variable, else `<pemdir>/users.csv`.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/value.hpp"

namespace quvenor::server {

// Hands out the credentials of the cloud environment; the server passes it on and never calls it.
using CredentialGetter = std::function<core::Value()>;

// The cloud environment's account facilities.
class Aws {
public:
    virtual ~Aws() = default;
    virtual bool environment_is_setup() const = 0;
    // The user database location, when the environment names one.
    virtual std::optional<std::string> get_sql_uri() const = 0;
    virtual CredentialGetter get_credentials() const = 0;
};

// The cloud environment of a machine outside the cloud: never set up.
class NoAws : public Aws {
public:
    bool environment_is_setup() const override { return false; }
    std::optional<std::string> get_sql_uri() const override { return std::nullopt; }
    CredentialGetter get_credentials() const override { return [] { return core::Value(); }; }
};

// What the user database is made with.
struct UserDatabaseSettings {
    std::string dbfname;
    std::string usersdir;
    std::optional<CredentialGetter> credential_getter;  // only from a set-up cloud environment
    // A per-user backend: the only account whose tokens are accepted.
    std::optional<std::string> only_userid;
};

// The location is the first of: aws.get_sql_uri() when the environment is set up, `userdb_variable`
// (the value of RPCSERVER_USERDB; an empty text counts), `<pemdir>/users.csv`.
UserDatabaseSettings choose_user_database(const Aws& aws, const std::optional<std::string>& userdb_variable,
                                          const std::string& pemdir, const std::string& usersdir);

}  // namespace quvenor::server
