// Accounts of the service through Python's http.client: -adduser, e-mail and token logins,
// password changes, and what the users file keeps of them.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_harness.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

TEST(CloudServiceAccounts, AddUserNumbersNewAccountsAndKeepsExistingIds) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    struct Case {
        std::string email, password;
        int status;
        std::string out;
    } cases[] = {
        {"ada@example.org", "first secret\n", 0, "u1\n"},
        {"bob@example.org", "bobs\r\n", 0, "u2\n"},
        {"ada@example.org", "second secret", 0, "u1\n"},  // a new password, the same userid
        {"carl@example.org", "", 1, ""},                  // no password line
        {"carl@example.org", "\n", 1, ""},                // an empty one
        {"no-at-sign", "x\n", 2, ""},
        {"a,b@example.org", "x\n", 2, ""},
    };
    for (const auto& c : cases) {
        auto r = run_cloud({"-statedir", state, "-adduser", c.email}, c.password);
        EXPECT_EQ(r.exit_status, c.status) << c.email << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.email;
    }
    RunningCloud cloud(state);
    EXPECT_EQ(cloud.python(R"(
for email, password in [('ada@example.org', 'second secret'), ('ada@example.org', 'first secret'),
                        ('bob@example.org', 'bobs'), ('carl@example.org', 'x')]:
    status, body = cloud.email_login(email, md5(password))
    print(email, status, body.get('userid', body.get('error')))
)"),
              "ada@example.org 200 u1\n"
              "ada@example.org 401 wrong e-mail address or password\n"
              "bob@example.org 200 u2\n"
              "carl@example.org 401 wrong e-mail address or password\n");
    EXPECT_TRUE(std::filesystem::is_directory(state + "/users/u1"));
    EXPECT_TRUE(std::filesystem::is_directory(state + "/users/u2"));
}

// The build's default account, added at the start, logs in with the password a person types.
TEST(CloudServiceAccounts, TheDefaultAccountIsTheDecidedOne) {
    quvenor::testing::TempDir dir;
    RunningCloud cloud(dir.file("state"));
    EXPECT_EQ(cloud.python(R"(
print(md5('quvenor-demo'))
status, body = cloud.email_login('demo@quvenor.invalid', md5('quvenor-demo'))
print(status, body['userid'])
)"),
              "29fb374045d391f24f7d1443ac9e4191\n200 u1\n");
}

TEST(CloudServiceAccounts, LoginsTokensAndPasswordChange) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "old password\n").out, "u1\n");
    RunningCloud cloud(state);
    // Accounts added while the service runs are seen at once.
    // Its userid follows the default account's when the build has one.
    std::string bob_id = run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bobs\n").out;
    ASSERT_TRUE(bob_id.size() > 1 && bob_id.back() == '\n') << bob_id;
    bob_id.pop_back();
    const std::string out = cloud.python("bob_id = '" + bob_id + "'\n" + R"(
import json, re
status, first = cloud.email_login('ada@example.org', md5('old password'))
key = json.loads(first['key'])
print('login', status, sorted(first), first['userid'], bool(re.fullmatch('[0-9a-f]{64}', first['token'])))
# Each login opens a session of its own; the key keeps the account's token, which logs in again.
print('key', sorted(key), key['userid'] == 'u1', bool(re.fullmatch('[0-9a-f]{64}', key['token'])), key['token'] != first['token'], key['server'], key['port'] == cloud.port)
print('wrong digest', *cloud.email_login('ada@example.org', md5('guess')))
status, again = cloud.email_login('ada@example.org', md5('old password'))
print('again', status, again['key'] == first['key'], again['token'] != first['token'])
token = first['token']
_, bob = cloud.email_login('bob@example.org', md5('bobs'))
print('bob', bob['userid'] == bob_id, bob['token'] != token)

def token_login(token, userid=None):
    headers = {'activity': 'token_login', 'Token': token}
    if userid is not None:
        headers['Userid'] = userid
    return cloud.json('GET', '/login', headers=headers)

status, reply = token_login(token, 'u1')
print('token login', status, reply['key'] == first['key'], reply['token'] not in (token, again['token']))
print('key login', token_login(key['token'], 'u1')[0])
# The earlier sessions stay valid.
print('sessions', [cloud.user('u1', t, 'crc32', {'file': 'x'})[0] for t in (token, again['token'], reply['token'], '0' * 64)])
print('other token', *token_login('0' * 64))
print('empty token', *token_login(''))
print('another account', token_login(token, bob_id)[0])
print('no activity', *cloud.json('GET', '/login', headers={'Token': token}))

def change(old, new, token=token):
    return cloud.json('GET', '/login', headers={'token': token, 'oldmd5': md5(old), 'newmd5': md5(new)})

print('wrong old', *change('guess', 'new password'))
print('unknown token', *change('old password', 'new password', token='f' * 64))
print('bad new digest', *cloud.json('GET', '/login', headers={'token': token, 'oldmd5': md5('old password'), 'newmd5': 'x'}))
print('change', *change('old password', 'new password'))
print('old now', cloud.email_login('ada@example.org', md5('old password'))[0])
status, after = cloud.email_login('ada@example.org', md5('new password'))
print('new now', status, after['key'] == first['key'])
)");
    EXPECT_EQ(out,
              "login 200 ['key', 'token', 'userid'] u1 True\n"
              "key ['port', 'server', 'token', 'userid'] True True True localhost True\n"
              "wrong digest 401 {'error': 'wrong e-mail address or password'}\n"
              "again 200 True True\n"
              "bob True True\n"
              "token login 200 True True\n"
              "key login 200\n"
              "sessions [404, 404, 404, 403]\n"
              "other token 400 {'error': 'token refused'}\n"
              "empty token 400 {'error': 'token refused'}\n"
              "another account 400\n"
              "no activity 400 {'error': 'unknown login activity'}\n"
              "wrong old 400 {'error': 'the old password does not match'}\n"
              "unknown token 401 {'error': 'unknown token'}\n"
              "bad new digest 400 {'error': 'the new password digest is not an MD5 hex text'}\n"
              "change 200 {'changed': True}\n"
              "old now 401\n"
              "new now 200 True\n");

    // The users file holds salted hashes, never the digests the clients sent.
    const std::string users = read_text(state + "/users.csv");
    EXPECT_EQ(users.rfind("userid,email,pwhash,token\nu1,ada@example.org,pbkdf2_sha256$100000$", 0), 0u) << users;
    for (const char* password : {"old password", "new password", "bobs"}) {
        const std::string digest = quvenor::testing::python("import hashlib, sys\nprint(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end='')", password);
        EXPECT_EQ(users.find(digest), std::string::npos) << password;
    }
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
