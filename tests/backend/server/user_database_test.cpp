/*
 * Checks how the user database is chosen and how session tokens are matched against a users file.
 * The choice is made from an AWS interface, the value of a variable and a folder, and a fake
 * stands in for AWS. The store tests write a CSV file, build a CsvUserStore on it and compare the
 * returned dict as a whole through its Python repr. The file has to be there, with the right
 * header, when the store is built.
 */
#include "backend/server/user_database.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "backend/server/csv_user_store.hpp"
#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::server {
namespace {

class FakeAws : public Aws {
public:
    FakeAws(bool setup, std::optional<std::string> uri) : setup_(setup), uri_(std::move(uri)) {}
    bool environment_is_setup() const override { return setup_; }
    // Hands out the URI even when setup_ is false, so that a case can show it is then ignored.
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
        // The getter depends on the set-up alone, so it is there even when the name came from the
        // variable or the folder. The ASSERT guards the dereference below.
        ASSERT_EQ(s.credential_getter.has_value(), c.setup) << c.dbfname;
        if (c.setup) {
            EXPECT_EQ((*s.credential_getter)(), core::Value("secret"));
        }
    }
}

TEST(RpcServerUsers, TheUsersFileIsReadAtEachCheck) {
    ::quvenor::testing::TempDir dir;
    const std::string t1(64, 'a'), t2(64, 'b'), t3(64, 'c'), t4(64, 'd');
    const auto sha = [](const std::string& token) { return core::digest::sha256_hex(token); };
    const auto upper = [](std::string text) {
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // Replaces the whole file. The header ends in CRLF while most rows end in LF, so both line
    // ends have to be read.
    const auto accounts = [&](const std::string& rows) {
        dir.write("users.csv", "userid,email,pwhash,token_sha256\r\n" + rows);
    };
    // The file holds digests only: a token written in it as it is, or a digest in capitals, is no
    // session.
    accounts("u1,u1@example.com,pbkdf2_sha256$1$00$00," + sha(t1) + "\r\n"
             "u2,u2@example.com,pbkdf2_sha256$1$00$00,\n"
             "../u3,u3@example.com,pbkdf2_sha256$1$00$00," + sha(t2) + "\n"
             "u4,u4@example.com,," + t4 + ";" + upper(sha(t4)) + "\n");
    // The last setting is left out, so the tokens of all accounts are considered; the per-user
    // test below sets it.
    const CsvUserStore store({dir.file("users.csv"), "/srv/users", std::nullopt, std::nullopt});
    EXPECT_EQ(core::py::repr(store.authenticate_token(t1)),
              "{'valid': True, 'token': '" + t1 + "', 'userid': 'u1', 'userdir': '/srv/users/u1', 'email': 'u1@example.com'}");
    const std::string refused = ", 'userid': '', 'userdir': ''}";
    // Token t2 has a proper digest in the file, but its user id, ../u3, would lead out of the
    // users folder. The digest of t1 is no token either, and t1 without its first character is one
    // short of 64.
    for (const std::string& token : {std::string(), t2, t4, sha(t1), t1.substr(1)}) {
        EXPECT_EQ(core::py::repr(store.authenticate_token(token)), "{'valid': False, 'token': '" + token + "'" + refused);
    }
    // The service replaces the file; the next check sees the new sessions, any of an account's.
    accounts("u1,u1@example.com,," + sha(t3) + ";" + sha(t4) + "\n");
    // The same store object is asked again: t1 is gone from the file, while t3 and t4 are two
    // sessions of one account, divided by a semicolon.
    EXPECT_FALSE(store.authenticate_token(t1)["valid"].truthy());
    EXPECT_TRUE(store.authenticate_token(t3)["valid"].truthy());
    EXPECT_TRUE(store.authenticate_token(t4)["valid"].truthy());

    // A file of the earlier form, with the tokens in the clear, is refused with what to do.
    dir.write("clear.csv", "userid,email,pwhash,token\nu1,u1@example.com,," + t1 + "\n");
    // Caught by hand, because EXPECT_THROW would check the type but not the message, which tells
    // the user how to convert the file.
    try {
        CsvUserStore({dir.file("clear.csv"), "u", std::nullopt, std::nullopt});
        ADD_FAILURE() << "a users file with tokens in the clear was taken";
    } catch (const core::ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "users file '" + dir.file("clear.csv") +
                      "' holds session tokens in the clear (header 'userid,email,pwhash,token'): start quvenor-cloud "
                      "once on its state folder, which rewrites it with their SHA-256 digests under the header "
                      "'userid,email,pwhash,token_sha256'");
    }

    dir.write("other.csv", "user,token\n");
    EXPECT_THROW(CsvUserStore({dir.file("other.csv"), "u", std::nullopt, std::nullopt}), core::ValueError);
    // The constructor itself throws, so a wrong path shows at start-up and not at the first check.
    EXPECT_THROW(CsvUserStore({dir.file("missing.csv"), "u", std::nullopt, std::nullopt}), core::FileNotFoundError);
}

TEST(RpcServerUsers, APerUserBackendAcceptsOnlyItsUsersTokens) {
    ::quvenor::testing::TempDir dir;
    const std::string ada(64, 'a'), bob(64, 'b');
    dir.write("users.csv", "userid,email,pwhash,token_sha256\n"
                           "u1,ada@example.com,pbkdf2_sha256$1$00$00," + core::digest::sha256_hex(ada) + "\n"
                           "u2,bob@example.com,pbkdf2_sha256$1$00$00," + core::digest::sha256_hex(bob) + "\n");
    // Bound to u1. The token of bob matches a row of the file, yet the answer is the one for an
    // unknown token and does not tell whose it is.
    const CsvUserStore store({dir.file("users.csv"), "/srv/users", std::nullopt, "u1"});
    EXPECT_EQ(store.authenticate_token(ada)["userid"].as_str(), "u1");
    EXPECT_EQ(core::py::repr(store.authenticate_token(bob)),
              "{'valid': False, 'token': '" + bob + "', 'userid': '', 'userdir': ''}");
}

}  // namespace
}  // namespace quvenor::server
