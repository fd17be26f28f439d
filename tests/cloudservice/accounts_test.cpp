// Accounts of the service through Python's http.client: -adduser, e-mail and token logins,
// password changes, and what the users file keeps of them.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_harness.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

// Accounts are made by separate runs of the program over one state folder, with the password on
// standard input, and then tried through the running service, which is sent the MD5 of the
// password.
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
    // The order of the cases matters: the third repeats the address of the first and must print u1
    // again, not u3. A missing or empty password ends with status 1, a malformed address with 2,
    // and in both cases nothing is printed on standard output.
    for (const auto& c : cases) {
        auto r = run_cloud({"-statedir", state, "-adduser", c.email}, c.password);
        EXPECT_EQ(r.exit_status, c.status) << c.email << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.email;
    }
    RunningCloud cloud(state);
    // The line ending is no part of the password: bobs with CR and LF logs in as plain bobs. Ada's
    // first password stopped working when the second was set. Carl, whose additions failed, gets
    // the same answer as a wrong password, so the reply does not tell whether an address has an
    // account.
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
    // Each account has a folder named by its userid, not by its address.
    EXPECT_TRUE(std::filesystem::is_directory(state + "/users/u1"));
    EXPECT_TRUE(std::filesystem::is_directory(state + "/users/u2"));
}

// The build's default account, added at the start, logs in with the password a person types. Its
// password is every client's: a client that tries to change it is refused, and the others, and
// those of a later start, still log in with it.
TEST(CloudServiceAccounts, TheDefaultAccountIsTheDecidedOne) {
    quvenor::testing::TempDir dir;
    // Used for both starts, so the second must give the same digest, status and userid as the
    // first. It leaves the login reply in body, whose token the lines appended below use.
    const std::string script = R"(
print(md5('quvenor-demo'))
status, body = cloud.email_login('demo@quvenor.invalid', md5('quvenor-demo'))
print(status, body['userid'])
)";
    {
        // The block ends this service before another starts over the same state folder.
        RunningCloud cloud(dir.file("state"));
        // The refused change must leave things as they were: the new password gets 401, and the
        // second session still works. Its 404 means the token was accepted and the file x does not
        // exist; a refused token would give 403.
        EXPECT_EQ(cloud.python(script + R"(
_, other = cloud.email_login('demo@quvenor.invalid', md5('quvenor-demo'))
print(*cloud.json('GET', '/login', headers={'token': body['token'], 'oldmd5': md5('quvenor-demo'), 'newmd5': md5('mine now')}))
print('the new one', cloud.email_login('demo@quvenor.invalid', md5('mine now'))[0])
print('the other session', cloud.user('u1', other['token'], 'crc32', {'file': 'x'})[0])
)"),
                  "29fb374045d391f24f7d1443ac9e4191\n200 u1\n"
                  "403 {'error': 'the password of the default account demo@quvenor.invalid cannot be changed: every "
                  "client without an account of its own shares it; ask for an account of your own'}\n"
                  "the new one 401\n"
                  "the other session 404\n");
    }
    // The account is found again rather than added a second time, so it is still u1 and its
    // password still logs in.
    RunningCloud again(dir.file("state"));
    EXPECT_EQ(again.python(script), "29fb374045d391f24f7d1443ac9e4191\n200 u1\n");
}

// Run after a script that leaves the issued session tokens in `tokens`: no file of the state
// folder holds one of them, and the users file and the user databases of the backends hold the
// SHA-256 digest of each.
const std::string kEveryTokenHashed = R"(
import hashlib
def files_text():
    for folder, _, names in os.walk(cloud.statedir):
        for name in names:
            with open(os.path.join(folder, name), 'rb') as f:
                yield f.read()
texts = list(files_text())
digests = [hashlib.sha256(t.encode()).hexdigest() for t in tokens]
with open(os.path.join(cloud.statedir, 'users.csv')) as f:
    users = f.read()
userdb = ''
for name in os.listdir(os.path.join(cloud.statedir, 'userdb')):
    with open(os.path.join(cloud.statedir, 'userdb', name, 'users.csv')) as f:
        userdb += f.read()
print('at rest: no token', not any(t.encode() in text for t in tokens for text in texts),
      end=', every digest ')
print(all(d in users and d in userdb for d in digests))
)";

// A state folder of the earlier form, whose users file keeps the one session token of each
// account in the clear, is rewritten at the start: the token still logs in, and no file keeps it.
TEST(CloudServiceAccounts, TokensInTheClearAreReplacedByTheirDigestsAtTheStart) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    // The same form as an issued token, 64 hex digits, but known beforehand, so that the test can
    // log in with it and search the files for it.
    const std::string token(64, 'c');
    std::string users = core::files::read_file(state + "/users.csv");
    // Puts the header of the earlier form in place of the present one, whose last column is
    // token_sha256.
    users.replace(0, users.find('\n'), "userid,email,pwhash,token");
    // The last field of Ada's row is still empty, as she has never logged in. Replacing the
    // newline that ends the row with the token and a newline fills that field.
    users.replace(users.find('\n', users.find("u1,")), 1, token + "\n");
    dir.write("state/users.csv", users);
    // Without the backends' user databases, the digests checked below cannot be left over from
    // before: the service has to write them itself.
    std::filesystem::remove_all(state + "/userdb");
    RunningCloud cloud(state);
    // The appended check reads tokens, so the list must be set before it. It searches the whole
    // state folder for the clear token and looks for its digest in both places.
    EXPECT_EQ(cloud.python("import os\ntokens = ['" + token + R"(']
status, reply = cloud.json('GET', '/login', headers={'activity': 'token_login', 'Token': tokens[0]})
print(status, reply['userid'])
)" + kEveryTokenHashed),
              "200 u1\nat rest: no token True, every digest True\n");
    // rfind with position 0 can match at the start alone, so this tests that the file begins with
    // the new header.
    EXPECT_EQ(core::files::read_file(state + "/users.csv").rfind("userid,email,pwhash,token_sha256\n", 0), 0u);
}

// One account goes through its logins and a password change while a second one, added after the
// service started, shows that tokens do not cross accounts. The Python script prints one labelled
// line for each step, and the whole output is compared at the end, so a failure names its step.
TEST(CloudServiceAccounts, LoginsTokensAndPasswordChange) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "old password\n").out, "u1\n");
    RunningCloud cloud(state);
    // Accounts added while the service runs are seen at once.
    // Its userid follows the default account's when the build has one.
    std::string bob_id = run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bobs\n").out;
    // Checked before pop_back(), which must not be called on an empty string. The userid is not
    // written out, because a default account may have taken u2.
    ASSERT_TRUE(bob_id.size() > 1 && bob_id.back() == '\n') << bob_id;
    bob_id.pop_back();
    // The userid is put in front as a Python assignment, since the raw string cannot take in a C++
    // value.
    const std::string out = cloud.python("bob_id = '" + bob_id + "'\n" + R"(
import json, os, re
status, first = cloud.email_login('ada@example.org', md5('old password'))
key = json.loads(first['key'])
print('login', status, sorted(first), first['userid'], bool(re.fullmatch('[0-9a-f]{64}', first['token'])))
print('key', sorted(key), key['userid'] == 'u1', key['token'] == first['token'], key['server'], key['port'] == cloud.port)
print('wrong digest', *cloud.email_login('ada@example.org', md5('guess')))
status, again = cloud.email_login('ada@example.org', md5('old password'))
print('again', status, again['userid'] == 'u1', again['token'] != first['token'])
token = first['token']
_, bob = cloud.email_login('bob@example.org', md5('bobs'))
print('bob', bob['userid'] == bob_id, bob['token'] != token)

def token_login(token, userid=None):
    headers = {'activity': 'token_login', 'Token': token}
    if userid is not None:
        headers['Userid'] = userid
    return cloud.json('GET', '/login', headers=headers)

status, reply = token_login(token, 'u1')
# Each key login opens a session of its own; the key keeps the token it was given.
print('token login', status, reply['key'] == first['key'], reply['token'] not in (token, again['token']))
# The earlier sessions stay valid.
print('sessions', [cloud.user('u1', t, 'crc32', {'file': 'x'})[0] for t in (token, again['token'], reply['token'], '0' * 64)])
# A token one hex digit off a live one, at either end, is no session.
def off(text, at):
    digits = list(text)
    digits[at] = '0' if digits[at] != '0' else '1'
    return ''.join(digits)
print('one digit off', [cloud.user('u1', off(token, at), 'crc32', {'file': 'x'})[0] for at in (0, -1)],
      [token_login(off(token, at))[0] for at in (0, -1)])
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
print('new now', status, after['token'] != token, token_login(token)[0])
# The change ended the account's other sessions; the changing one and the new one live.
tokens = [first['token'], bob['token'], after['token']]
)" + kEveryTokenHashed);
    // For crc32, 404 means that the token was accepted and the file is missing, and 403 that it
    // was refused; so three sessions live and the token of zeros does not. The login address
    // answers a refused token with 400 instead, also when a live token comes with another
    // account's userid. After the change, the token that made it still logs in with 200, and the
    // digests of all three tokens kept in the list are at rest.
    EXPECT_EQ(out,
              "login 200 ['key', 'token', 'userid'] u1 True\n"
              "key ['port', 'server', 'token', 'userid'] True True localhost True\n"
              "wrong digest 401 {'error': 'wrong e-mail address or password'}\n"
              "again 200 True True\n"
              "bob True True\n"
              "token login 200 True True\n"
               "sessions [404, 404, 404, 403]\n"
              "one digit off [403, 403] [400, 400]\n"
              "other token 400 {'error': 'token refused'}\n"
              "empty token 400 {'error': 'token refused'}\n"
              "another account 400\n"
              "no activity 400 {'error': 'unknown login activity'}\n"
              "wrong old 400 {'error': 'the old password does not match'}\n"
              "unknown token 401 {'error': 'unknown token'}\n"
              "bad new digest 400 {'error': 'the new password digest is not an MD5 hex text'}\n"
              "change 200 {'changed': True}\n"
              "old now 401\n"
              "new now 200 True 200\n"
              "at rest: no token True, every digest True\n");

    // The users file holds salted hashes, never the digests the clients sent.
    const std::string users = core::files::read_file(state + "/users.csv");
    // Compares the file's beginning up to the salt, which differs from run to run. Ada was the
    // first account added, so her row follows the header directly.
    EXPECT_EQ(users.rfind("userid,email,pwhash,token_sha256\nu1,ada@example.org,pbkdf2_sha256$100000$", 0), 0u) << users;
    // The replaced password is searched for as well, so a digest left behind by the change would
    // be found.
    for (const char* password : {"old password", "new password", "bobs"}) {
        // The digest is printed without a newline. With one, the search below would miss a digest
        // that stands in the middle of a row, and the test would pass for the wrong reason.
        const std::string digest = quvenor::testing::python("import hashlib, sys\nprint(hashlib.md5(sys.stdin.read().encode()).hexdigest(), end='')", password);
        EXPECT_EQ(users.find(digest), std::string::npos) << password;
    }
    // The service must also end in good order, with status 0, after all these requests.
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing

namespace quvenor::cloudservice::testing {
namespace {

// Every file of the state folder is the service's alone, but what a sandbox's uid reads of it:
// after logins, a password change, an upload and a backend's start and stop, each keeps its mode.
TEST(CloudServiceAccounts, EveryStateFileKeepsItsMode) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    // Adds one account alone, so the default account, added when the service starts, becomes u2 in
    // the listing below.
    add_accounts_to(state, {"ada@example.org"});
    // Looked at before the service starts, so the mode comes from adding the account and not from
    // a later rewrite.
    EXPECT_EQ(std::filesystem::status(state + "/users.csv").permissions(), std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::owner_write);
    RunningCloud cloud(state);
    // The asserts make sure that each step succeeded and left its files before the modes are read.
    // lstat reports a link itself instead of its target. The contents of the users' folders are
    // skipped, but the folder users is still listed, as its name lacks the slash.
    const std::string out = cloud.python(R"(
import stat
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
assert cloud.json('GET', '/login', headers={'token': ada, 'oldmd5': md5('ada'), 'newmd5': md5('new')})[0] == 200
assert cloud.upload('u1', ada, 'f.csv', b'1,2\n')[0] == 200
assert cloud.user('u1', ada, 'startrpc')[0] == 200
assert cloud.user('u1', ada, 'terminate')[0] == 200
for folder, folders, files in sorted(os.walk(cloud.statedir)):
    name = os.path.relpath(folder, cloud.statedir)
    if name.startswith('users/') or name.startswith('spaces/u1/folder'):
        continue
    for entry in [folder] + sorted(os.path.join(folder, f) for f in files):
        st = os.lstat(entry)
        mode = 'a link to ' + os.readlink(entry) if stat.S_ISLNK(st.st_mode) else oct(stat.S_IMODE(st.st_mode))
        # The user database of a user with a backend: readable by her sandbox's group where it has one.
        if os.path.relpath(entry, cloud.statedir) == 'userdb/u1' and (mode, st.st_gid >= 0x70000000) == ('0o2750', True):
            mode = 'her sandbox group'
        print(os.path.relpath(entry, cloud.statedir), mode)
)");
    // Both forms are accepted, depending on the machine: the script prints the group label when
    // the folder has mode 0o2750 and a group id of at least 0x70000000; otherwise the mode must be
    // 0o700.
    const std::string own_group = out.find("userdb/u1 her sandbox group") != std::string::npos ? "her sandbox group" : "0o700";
    // The lines follow the sorted folder paths, each folder before its own files. Where
    // counts_folders() is true the logs are plain files and there is no spaces folder; otherwise
    // they are links into Ada's own file system. Private keys are 0o600 while certificates are
    // 0o644, inside folders closed to others.
    EXPECT_EQ(out,
              std::string(". 0o700\nbackends.pid 0o600\nrequests.log 0o600\nusers.csv 0o600\nusers.csv.lock 0o600\n"
                          "logs 0o700\n") +
              // Where she has a file system of her own, her logs lie in it.
              (cloud.counts_folders() ? "logs/backend-u1.out 0o600\nlogs/u1.log 0o600\n"
                                      : "logs/backend-u1.out a link to ../spaces/u1/logs/backend-u1.out\n"
                                        "logs/u1.log a link to ../spaces/u1/logs/u1.log\n") +
              "pem 0o700\npem/ca.pem 0o644\npem/fullchain.pem 0o644\npem/privkey.pem 0o600\n"
              "pem/backend 0o700\npem/backend/fullchain.pem 0o644\npem/backend/privkey.pem 0o600\n"
              // Her file system, where the kernel bounds her folder.
              + (cloud.counts_folders() ? std::string()
                                        : "spaces 0o700\nspaces/u1.img 0o600\nspaces/u1 0o700\n"
                                          "spaces/u1/logs 0o700\nspaces/u1/logs/backend-u1.out 0o600\n"
                                          "spaces/u1/logs/u1.log 0o600\n"
                                          "spaces/u1/lost+found 0o700\nspaces/u1/uploads 0o700\n") +
              "uploads 0o700\nuserdb 0o700\nuserdb/u1 " + own_group + "\nuserdb/u1/users.csv 0o640\n"
              "userdb/u2 0o700\nuserdb/u2/users.csv 0o640\nusers 0o700\n");
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
