// Password hashes against Python's hashlib.pbkdf2_hmac, tokens, and the users file's form.
#include <gtest/gtest.h>

#include <set>

#include "cloudservice/secrets.hpp"
#include "cloudservice/users_file.hpp"
#include "core/errors.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::cloudservice {
namespace {

// The stored text has four fields parted by "$": scheme, rounds, salt and hash. Python takes it
// apart and computes the hash again, so the form and the arithmetic are both checked against
// another implementation.
TEST(CloudServiceSecrets, HashIsSaltedPbkdf2OfTheDigest) {
    const std::string digest = "0cc175b9c0f1b6a831c399e269772661";
    const std::string stored = secrets::hash_digest(digest);
    const std::string other = secrets::hash_digest(digest);
    EXPECT_NE(stored, other);  // a fresh salt each time
    // The password for PBKDF2 is the digest's text of 32 characters, not the 16 bytes it spells.
    // The salt is the other way round: 32 hexadecimal digits in the text, decoded to 16 bytes
    // before use.
    EXPECT_EQ(quvenor::testing::python(
                  "import hashlib, sys\n"
                  "scheme, rounds, salt, hashed = sys.stdin.read().split('$')\n"
                  "print(scheme, rounds, len(salt), hashlib.pbkdf2_hmac('sha256', b'" + digest +
                      "', bytes.fromhex(salt), int(rounds)).hex() == hashed)",
                  stored),
              "pbkdf2_sha256 100000 32 True\n");
    EXPECT_TRUE(secrets::verify_digest(digest, stored));
    // The first text keeps the right hash under another salt, the fourth has everything right but
    // the scheme's name, and the last only a "$" too many. A malformed text has to give false, not
    // an exception.
    for (const std::string& refused :
         {std::string("pbkdf2_sha256$100000$00$") + stored.substr(stored.rfind('$') + 1), std::string(""), digest,
          std::string("pbkdf2_sha1") + stored.substr(stored.find('$')), std::string("pbkdf2_sha256$0$00$00"),
          std::string("pbkdf2_sha256$x$00$00"), std::string("pbkdf2_sha256$100000$zz$00"), stored + "$"}) {
        EXPECT_FALSE(secrets::verify_digest(digest, refused)) << refused;
    }
    // Only the last digit differs from the digest that was hashed.
    EXPECT_FALSE(secrets::verify_digest("0c38564278f9194c1f666d33f0fd39a6", stored));
}

// 64 hexadecimal digits stand for 32 bytes.
TEST(CloudServiceSecrets, TokensAre64HexDigitsAndDiffer) {
    std::set<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        const std::string token = secrets::new_token();
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(token.size(), 64u);
        tokens.insert(token);
    }
    // A set drops duplicates, so 20 elements mean that no token came twice.
    EXPECT_EQ(tokens.size(), 20u);
}

TEST(CloudServiceSecrets, TokenDigestsAreSha256AndMatchInFull) {
    const std::string token = secrets::new_token();
    const std::string digest = secrets::token_digest(token);
    EXPECT_EQ(digest, quvenor::testing::python("import hashlib, sys\nprint(hashlib.sha256(sys.stdin.read().encode()).hexdigest(), end='')", token));
    // The right digest is second in the list, so the search has to go on past an entry that does
    // not match.
    EXPECT_TRUE(secrets::token_matches(token, {std::string(64, '0'), digest}));
    // The stored digest is itself refused as a token: what the users file holds cannot be sent in
    // place of the token it came from.
    for (const std::string& other : {digest, token.substr(1), std::string(), std::string(64, '0')})
        EXPECT_FALSE(secrets::token_matches(other, {std::string(64, '0'), digest})) << other;
    EXPECT_FALSE(secrets::token_matches(token, {}));
}

// The users file is checked in both directions, then with malformed texts, then in its earlier
// form; the rule for addresses comes last.
TEST(CloudServiceSecrets, UsersFileRoundTripAndRefusals) {
    const std::string d1(64, 'a'), d2(64, 'b');
    // One account without tokens and one with two, to cover the empty last field and the ";"
    // between digests.
    const std::vector<Account> accounts = {{"u1", "a@b.c", "pbkdf2_sha256$1$00$00", {}},
                                           {"u2", "d@e.f", "pbkdf2_sha256$1$01$02", {d1, d2}}};
    const std::string text = format_users(accounts);
    EXPECT_EQ(text, "userid,email,pwhash,token_sha256\nu1,a@b.c,pbkdf2_sha256$1$00$00,\nu2,d@e.f,pbkdf2_sha256$1$01$02," +
                        d1 + ";" + d2 + "\n");
    const auto back = parse_users(text);
    ASSERT_EQ(back.accounts.size(), 2u);
    EXPECT_FALSE(back.clear_tokens);
    EXPECT_EQ(back.accounts[1].token_digests, accounts[1].token_digests);
    EXPECT_TRUE(back.accounts[0].token_digests.empty());
    EXPECT_EQ(back.accounts[0].email, "a@b.c");
    // An empty text is a file without accounts, while a text with an incomplete header is refused.
    EXPECT_TRUE(parse_users("").accounts.empty());
    EXPECT_THROW(parse_users("userid,email\n"), core::ValueError);
    // Three fields under a header of four.
    EXPECT_THROW(parse_users("userid,email,pwhash,token_sha256\nu1,a@b.c,x\n"), core::ValueError);
    // The length is right, but digests are taken in lower case only.
    EXPECT_THROW(parse_users("userid,email,pwhash,token_sha256\nu1,a@b.c,x," + std::string(64, 'A') + "\n"),
                 core::ValueError);
    // The earlier form, one token in the clear, is read as that token's digest.
    const auto clear = parse_users("userid,email,pwhash,token\nu1,a@b.c,x," + d1 + "\nu2,d@e.f,x,\n");
    EXPECT_TRUE(clear.clear_tokens);
    // The value d1 would pass for a digest by its form; the column's name, token, decides that it
    // is hashed on reading.
    EXPECT_EQ(clear.accounts[0].token_digests, std::vector<std::string>{secrets::token_digest(d1)});
    EXPECT_TRUE(clear.accounts[1].token_digests.empty());
    // Besides a missing part on either side of the "@", these hold a space, a byte outside ASCII,
    // and the comma, quote and line end that have a meaning of their own in a CSV file.
    for (const char* email : {"", "@b", "a@", "a b@c", "a,b@c", "a\"b@c", "a\n@c", "\xc3\xa9@c"}) {
        EXPECT_FALSE(is_valid_email(email)) << email;
    }
    EXPECT_TRUE(is_valid_email("demo@quvenor.invalid"));
}

}  // namespace
}  // namespace quvenor::cloudservice
