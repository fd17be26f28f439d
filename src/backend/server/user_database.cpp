/*
 * Picks the location by filling one optional: a later source is used only while it is still empty,
 * so a set-up cloud environment that names no location falls back to the variable or file yet
 * still supplies the credentials.
 */
#include "backend/server/user_database.hpp"

namespace quvenor::server {

UserDatabaseSettings choose_user_database(const Aws& aws, const std::optional<std::string>& userdb_variable,
                                          const std::string& pemdir, const std::string& usersdir) {
    std::optional<std::string> location;
    if (aws.environment_is_setup()) location = aws.get_sql_uri();
    if (!location) location = userdb_variable;
    if (!location) location = pemdir + "/users.csv";
    UserDatabaseSettings settings{*location, usersdir, std::nullopt, std::nullopt};
    if (aws.environment_is_setup()) settings.credential_getter = aws.get_credentials();
    return settings;
}

}  // namespace quvenor::server
