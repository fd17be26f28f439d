// Password hashes against Python's hashlib.pbkdf2_hmac, tokens, and the users file's form.
#include <gtest/gtest.h>

#include <set>

#include "cloudservice/secrets.hpp"
#include "cloudservice/users_file.hpp"
#include "core/errors.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cloudservice {
namespace {

TEST(CloudServiceSecrets, HashIsSaltedPbkdf2OfTheDigest) {
    const std::string digest = "0cc175b9c0f1b6a831c399e269772661";
    const std::string stored = secrets::hash_digest(digest);
    const std::string other = secrets::hash_digest(digest);
    EXPECT_NE(stored, other);  // a fresh salt each time
    EXPECT_EQ(quvenor::testing::python(
                  "import hashlib, sys\n"
                  "scheme, rounds, salt, hashed = sys.stdin.read().split('$')\n"
                  "print(scheme, rounds, len(salt), hashlib.pbkdf2_hmac('sha256', b'" + digest +
                      "', bytes.fromhex(salt), int(rounds)).hex() == hashed)",
                  stored),
              "pbkdf2_sha256 100000 32 True\n");
    EXPECT_TRUE(secrets::verify_digest(digest, stored));
    for (const std::string& refused :
         {std::string("pbkdf2_sha256$100000$00$") + stored.substr(stored.rfind('$') + 1), std::string(""), digest,
          std::string("pbkdf2_sha1") + stored.substr(stored.find('$')), std::string("pbkdf2_sha256$0$00$00"),
          std::string("pbkdf2_sha256$x$00$00"), std::string("pbkdf2_sha256$100000$zz$00"), stored + "$"}) {
        EXPECT_FALSE(secrets::verify_digest(digest, refused)) << refused;
    }
    EXPECT_FALSE(secrets::verify_digest("0cc175b9c0f1b6a831c399e269772662", stored));
}

TEST(CloudServiceSecrets, TokensAre64HexDigitsAndDiffer) {
    std::set<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        const std::string token = secrets::new_token();
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(token.size(), 64u);
        tokens.insert(token);
    }
    EXPECT_EQ(tokens.size(), 20u);
}

TEST(CloudServiceSecrets, UsersFileRoundTripAndRefusals) {
    const std::vector<Account> accounts = {{"u1", "a@b.c", "pbkdf2_sha256$1$00$00", ""},
                                           {"u2", "d@e.f", "pbkdf2_sha256$1$01$02", std::string(64, 'a')}};
    const std::string text = format_users(accounts);
    EXPECT_EQ(text, "userid,email,pwhash,token\nu1,a@b.c,pbkdf2_sha256$1$00$00,\nu2,d@e.f,pbkdf2_sha256$1$01$02," +
                        std::string(64, 'a') + "\n");
    const auto back = parse_users(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].token, accounts[1].token);
    EXPECT_EQ(back[0].email, "a@b.c");
    EXPECT_TRUE(parse_users("").empty());
    EXPECT_THROW(parse_users("userid,email\n"), core::ValueError);
    EXPECT_THROW(parse_users("userid,email,pwhash,token\nu1,a@b.c,x\n"), core::ValueError);
    for (const char* email : {"", "@b", "a@", "a b@c", "a,b@c", "a\"b@c", "a\n@c", "\xc3\xa9@c"}) {
        EXPECT_FALSE(is_valid_email(email)) << email;
    }
    EXPECT_TRUE(is_valid_email("demo@quvenor.invalid"));
}

}  // namespace
}  // namespace quvenor::cloudservice
