#include "backend/server/user_database.hpp"

#include <gtest/gtest.h>

#include "backend/server/csv_user_store.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::server {
namespace {

class FakeAws : public Aws {
public:
    FakeAws(bool setup, std::optional<std::string> uri) : setup_(setup), uri_(std::move(uri)) {}
    bool environment_is_setup() const override { return setup_; }
    std::optional<std::string> get_sql_uri() const override { return uri_; }
    CredentialGetter get_credentials() const override { return [] { return core::Value("secret"); }; }

private:
    bool setup_;
    std::optional<std::string> uri_;
};

TEST(RpcServerUsers, TheDatabaseComesFromAwsThenTheVariableThenThePemFolder) {
    struct Case {
        bool setup;
        std::optional<std::string> uri, variable;
        std::string dbfname;
    } cases[] = {
        {false, std::nullopt, std::nullopt, "private/users.csv"},
        {false, "sql://ignored", std::nullopt, "private/users.csv"},
        {false, std::nullopt, "/srv/users.csv", "/srv/users.csv"},
        {false, std::nullopt, "", ""},
        {true, "sql://db", "/srv/users.csv", "sql://db"},
        {true, std::nullopt, "/srv/users.csv", "/srv/users.csv"},
        {true, std::nullopt, std::nullopt, "private/users.csv"},
    };
    for (const auto& c : cases) {
        const UserDatabaseSettings s = choose_user_database(FakeAws(c.setup, c.uri), c.variable, "private", "users");
        EXPECT_EQ(s.dbfname, c.dbfname);
        EXPECT_EQ(s.usersdir, "users");
        ASSERT_EQ(s.credential_getter.has_value(), c.setup) << c.dbfname;
        if (c.setup) {
            EXPECT_EQ((*s.credential_getter)(), core::Value("secret"));
        }
    }
}

TEST(RpcServerUsers, TheUsersFileIsReadAtEachCheck) {
    ::quvenor::testing::TempDir dir;
    const std::string t1(64, 'a'), t2(64, 'b'), t3(64, 'c');
    const auto accounts = [&](const std::string& rows) {
        dir.write("users.csv", "userid,email,pwhash,token\r\n" + rows);
    };
    accounts("u1,u1@example.com,pbkdf2_sha256$1$00$00," + t1 + "\r\n"
             "u2,u2@example.com,pbkdf2_sha256$1$00$00,\n"
             "../u3,u3@example.com,pbkdf2_sha256$1$00$00," + t2 + "\n"
             "u4,u4@example.com,pbkdf2_sha256$1$00$00," + std::string(64, 'C') + "\n");
    const CsvUserStore store({dir.file("users.csv"), "/srv/users", std::nullopt, std::nullopt});
    EXPECT_EQ(core::py::repr(store.authenticate_token(t1)),
              "{'valid': True, 'token': '" + t1 + "', 'userid': 'u1', 'userdir': '/srv/users/u1', 'email': 'u1@example.com'}");
    const std::string refused = ", 'userid': '', 'userdir': ''}";
    for (const std::string& token : {std::string(), t2, std::string(64, 'C'), t1.substr(1)}) {
        EXPECT_EQ(core::py::repr(store.authenticate_token(token)), "{'valid': False, 'token': '" + token + "'" + refused);
    }
    // The service replaces the file; the next check sees the new tokens.
    accounts("u1,u1@example.com,pbkdf2_sha256$1$00$00," + t3 + "\n");
    EXPECT_FALSE(store.authenticate_token(t1)["valid"].truthy());
    EXPECT_TRUE(store.authenticate_token(t3)["valid"].truthy());

    dir.write("other.csv", "user,token\n");
    EXPECT_THROW(CsvUserStore({dir.file("other.csv"), "u", std::nullopt, std::nullopt}), core::ValueError);
    EXPECT_THROW(CsvUserStore({dir.file("missing.csv"), "u", std::nullopt, std::nullopt}), core::FileNotFoundError);
}

TEST(RpcServerUsers, APerUserBackendAcceptsOnlyItsUsersTokens) {
    ::quvenor::testing::TempDir dir;
    const std::string ada(64, 'a'), bob(64, 'b');
    dir.write("users.csv", "userid,email,pwhash,token\n"
                           "u1,ada@example.com,pbkdf2_sha256$1$00$00," + ada + "\n"
                           "u2,bob@example.com,pbkdf2_sha256$1$00$00," + bob + "\n");
    const CsvUserStore store({dir.file("users.csv"), "/srv/users", std::nullopt, "u1"});
    EXPECT_EQ(store.authenticate_token(ada)["userid"].as_str(), "u1");
    EXPECT_EQ(core::py::repr(store.authenticate_token(bob)),
              "{'valid': False, 'token': '" + bob + "', 'userid': '', 'userdir': ''}");
}

}  // namespace
}  // namespace quvenor::server
