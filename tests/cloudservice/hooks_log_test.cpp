// Forced replies, the request log and its redaction, and how the program ends on bad options
// and failed start-ups.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_harness.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

namespace fs = std::filesystem;

// A forced reply has to come before any work of the request, so each kind is checked by a trace it
// would leave: the backend's log file for startrpc, the check of the token for token_login, the
// stored file for upload.
TEST(CloudServiceHooks, ForcedRepliesDoNothingElse) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    // The account is made by a run of its own before the service starts. The line end after the
    // password is not part of it, as the login below sends the md5 of "ada" alone.
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    // Two of the hooks have a count and run out; ping and upload have none and hold for the whole
    // test.
    RunningCloud cloud(state, {"-force", "startrpc=529x2", "-force", "ping=503", "-force", "token_login=200x1",
                               "-force", "upload=500"});
    // The email login at the top leaves the token_login hook unused: its single forced 200 is
    // still there for the loop, where the token "nobody" first gets an empty reply and then the
    // real refusal, 400. A forced 200 has an empty object as its body, the forced error statuses
    // {'error': 'forced'}. The third startrpc is served for real, and only then does
    // backend-u1.out exist.
    EXPECT_EQ(cloud.python(R"(
import os
ada = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
started = lambda: os.path.exists(os.path.join(cloud.statedir, 'logs', 'backend-u1.out'))
for _ in range(2):
    print('startrpc', *cloud.user(*ada, 'startrpc'), started())
status, reply = cloud.user(*ada, 'startrpc')
print('startrpc', status, sorted(reply), started())
for _ in range(2):
    print('ping', *cloud.json('GET', '/ping'))
for _ in range(2):
    print('token_login', *cloud.json('GET', '/login', headers={'activity': 'token_login', 'Token': 'nobody'}))
print('upload', *cloud.upload(*ada, 'f.csv', b'data'), os.listdir(os.path.join(cloud.statedir, 'users', 'u1')))
)"),
              "startrpc 529 {'error': 'forced'} False\n"
              "startrpc 529 {'error': 'forced'} False\n"
              "startrpc 200 ['rpcport'] True\n"
              "ping 503 {'error': 'forced'}\n"
              "ping 503 {'error': 'forced'}\n"
              "token_login 200 {}\n"
              "token_login 400 {'error': 'token refused'}\n"
              "upload 500 {'error': 'forced'} []\n");
}

// The test looks at secrets twice: in the log entries, where their values must be replaced while
// their names stay, and then in the bytes of each file left under the temporary folder.
TEST(CloudServiceHooks, RequestLogRedactsSecretsAndNothingElseKeepsThem) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    RunningCloud cloud(state);
    // The first entry is the email login, so entries[1] is the ping that carries the mixed
    // headers. Names are matched whatever their case (Token, HASH, oldMD5, newmd5), but as whole
    // names: User-Hash keeps its value. The token in the query is redacted too. The token is
    // printed last and without a line end, so that it can be cut off the output below.
    const std::string token = cloud.python(R"(
import json
_, reply = cloud.email_login('ada@example.org', md5('ada'))
token = reply['token']
headers = {'Token': token, 'User-Hash': '0123456789', 'Userid': 'u1', 'Loggedin': 'YES', 'Zmk-Version': 'v1.006-19-prod',
           'HASH': 'h', 'oldMD5': 'o', 'newmd5': 'n'}
cloud.call('GET', '/ping', headers=headers, query={'token': token, 'x': '1'})
cloud.json('GET', '/login', headers={'token': token, 'oldmd5': md5('ada'), 'newmd5': md5('ada2')})
cloud.json('POST', '/nothing', body=b'x')
with open(cloud.statedir + '/requests.log') as log:
    entries = [json.loads(line) for line in log]
ping = entries[1]
print(sorted(ping), ping['method'], ping['path'], ping['status'], ping['query'])
print({name: ping['headers'][name] for name in headers})
print([(e['path'], e['status']) for e in entries])
print(token, end='')
)");
    // Python's own hashlib makes the digest to look for, so the search does not rest on the code
    // under test.
    const std::string digest = quvenor::testing::python("import hashlib\nprint(hashlib.md5(b'ada').hexdigest(), end='')");
    // What comes up to and including the last line end is the report to compare; what follows it
    // is the token. Without any line end rfind gives npos, npos + 1 is 0, and the report would be
    // empty.
    const std::string lines = token.substr(0, token.rfind('\n') + 1);
    const std::string secret = token.substr(token.rfind('\n') + 1);
    EXPECT_EQ(lines,
              "['headers', 'method', 'path', 'query', 'status', 'time'] GET /v0/ping 200 "
              "{'token': '<redacted>', 'x': '1'}\n"
              "{'Token': '<redacted>', 'User-Hash': '0123456789', 'Userid': 'u1', 'Loggedin': 'YES', "
              "'Zmk-Version': 'v1.006-19-prod', 'HASH': '<redacted>', 'oldMD5': '<redacted>', 'newmd5': '<redacted>'}\n"
              "[('/v0/login', 200), ('/v0/ping', 200), ('/v0/login', 200), ('/v0/nothing', 404)]\n");
    // An ASSERT, since the searches below say something only when the whole token was cut out.
    ASSERT_EQ(secret.size(), 64u);
    // The service is stopped before its files are read, so that nothing is still being written
    // during the search.
    EXPECT_EQ(cloud.stop(), 0);
    // The token lives in no file, the users file keeps its digest; the password digests nowhere.
    const std::string token_digest = core::digest::sha256_hex(secret);
    // The walk starts at the temporary folder itself, not at the state folder, and takes in the
    // request log and whatever else the service wrote there.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string text = core::files::read_file(entry.path().string());
        const bool users_file = entry.path() == fs::path(state) / "users.csv";
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
        if (users_file) {
            // Without this check the searches would also pass if the token had never been recorded
            // at all.
            EXPECT_NE(text.find(token_digest), std::string::npos);
        }
        // This holds for the users file as well, which has to keep a hash of the digest and not
        // the digest.
        EXPECT_EQ(text.find(digest), std::string::npos) << entry.path();
    }
}

// Two exit statuses are kept apart: 2 with the usage text for options that cannot be right, found
// before anything is made on disk, and 1 with a single error line for a start that fails on the
// state of the machine.
TEST(CloudServiceHooks, BadOptionsExit2AndFailedStartsExit1) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    // Each row is one command line with one thing wrong. The row with two ping hooks has two good
    // texts that clash only with each other.
    const std::vector<std::vector<std::string>> bad = {
        {"-force", "nothing=500"},  {"-force", "ping=99"},      {"-force", "ping=600x1"},
        {"-force", "ping=529x0"},   {"-force", "ping=529x"},    {"-force", "ping"},
        {"-force", "ping=200", "-force", "ping=500"},            {"-port", "65536"},
        {"-port", "-1"},            {"-port", "x"},             {"-bogus"},
        {"-idle", "0"},             {"-idle", "1000000001"},    {"-idle", "x"},
        {"-hold", "0"},             {"-hold", "1000000001"},    {"-gone", "0"},
        {"-gone", "1000000001"},    {"-gone", "x"},             {"-tmpsize", "0"},
        {"-memory", "0"},           {"-foldersize", "1000000001"}, {"-processes", "0"},
        {"-processes", "x"},
    };
    // A copy of each row, as the state folder is added to it.
    for (auto args : bad) {
        // Added at the end, the option leaves the row's own value at args[1], and gives the row of
        // "-bogus" alone a second element, so that args[1] can be read for each row.
        args.insert(args.end(), {"-statedir", state});
        auto r = run_cloud(args);
        EXPECT_EQ(r.exit_status, 2) << args[1];
        EXPECT_EQ(r.err.rfind("usage: quvenor-cloud", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("quvenor-cloud: error: "), std::string::npos) << r.err;
        // All rows share this folder, so it must still be absent after each of them.
        EXPECT_FALSE(fs::exists(state)) << args[1];
    }
    EXPECT_EQ(run_cloud({"-h"}).exit_status, 0);
    {
        // A setting that is no port counts as a bad option, status 2, though it comes from the
        // environment. "80x" starts with a number, so the whole text has to be one.
        quvenor::testing::ScopedEnv port("QUVENOR_CLOUD_PORT", "80x");
        auto r = run_cloud({"-statedir", state});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_NE(r.err.find("quvenor-cloud: error: QUVENOR_CLOUD_PORT is not a port number from 1 to 65535: '80x'\n"),
                  std::string::npos)
            << r.err;
    }

    // A port that is taken, and a state folder that cannot be made.
    RunningCloud first(state);
    // The second service gets a state folder of its own, so that the port is the only thing the
    // two could clash over.
    auto taken = run_cloud({"-port", std::to_string(first.port()), "-statedir", dir.file("other")});
    EXPECT_EQ(taken.exit_status, 1);
    // The whole of the error output is compared: one line, with no usage text before it.
    EXPECT_EQ(taken.err, "quvenor-cloud: error: cannot listen on 127.0.0.1:" + std::to_string(first.port()) + "\n");
    {
        // Without -port, the port of QUVENOR_CLOUD_PORT.
        quvenor::testing::ScopedEnv port("QUVENOR_CLOUD_PORT", std::to_string(first.port()));
        auto taken_by_setting = run_cloud({"-statedir", dir.file("other")});
        EXPECT_EQ(taken_by_setting.exit_status, 1);
        // The same message as with -port, port number included, shows that the setting was used.
        EXPECT_EQ(taken_by_setting.err, taken.err);
    }
    dir.write("plain-file", "");
    // Port 0 passes the check of the options, as the status is 1 and not 2; what fails is the
    // state folder, whose path is a plain file.
    auto unusable = run_cloud({"-port", "0", "-statedir", dir.file("plain-file")});
    EXPECT_EQ(unusable.exit_status, 1);
    EXPECT_EQ(unusable.err.rfind("quvenor-cloud: error: ", 0), 0u);
    // The first line end has to be the last character, so a second line on the running service's
    // console would fail here, after the failed starts beside it.
    EXPECT_EQ(first.console().find("\n"), first.console().size() - 1) << "one line: " << first.console();
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
