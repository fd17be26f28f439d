// The client against the stand-in service quvenor-cloud, started on a free port with a state
// folder of the test: logins and key files, usage reports, password change, the remote backend
// and file transfer, checked through the service's request log and Python's own clients.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "cloud/tovrel_fixture.hpp"
#include "cloudservice/cloud_harness.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "runreport/session.hpp"
#include "support/python_oracle.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::cloud {
namespace {

using cloudservice::testing::RunningCloud;
using cloudservice::testing::run_cloud;
using testing::ScopedEnv;
using testing::TovrelTest;

constexpr const char* kEmail = "ada@example.invalid";
constexpr const char* kPassword = "Correct horse 9!";

// Fixture with one account already in the state folder. A test starts its own RunningCloud on
// state(), so it can choose the forced answers, and then checks both the client's side and the
// service's log.
class TovrelCloud : public TovrelTest {
protected:
    // The account is added before any service runs on the folder. The printed id matters: the
    // request paths under /v0/users/u1 and the Userid header checked below rely on it. EXPECT is
    // used because a fatal ASSERT cannot return from a constructor.
    TovrelCloud() {
        auto added = run_cloud({"-statedir", state(), "-adduser", kEmail}, std::string(kPassword) + "\n");
        EXPECT_EQ(added.out, "u1\n") << added.err;
    }

    std::string state() const { return scratch("state"); }

    // The service's request log, one mapping per request.
    std::vector<core::Value> request_log() const {
        // The file is read again on each call, so the result holds the requests up to now,
        // including those sent by the Python helpers and not just by the client under test.
        std::vector<core::Value> entries;
        std::istringstream lines(core::files::read_file(state() + "/requests.log"));
        for (std::string line; std::getline(lines, line);) entries.push_back(core::json::parse(line));
        return entries;
    }
    // The activity of each login request so far ("token_login", "email_login", "passwd").
    std::vector<std::string> logins() const {
        // A password change goes to the same path as a login, so the oldmd5 header tells it apart.
        // Requests to other paths are skipped, and the order of the log is kept.
        std::vector<std::string> kinds;
        for (const auto& entry : request_log()) {
            if (entry["path"].as_str() != "/v0/login") continue;
            const core::Value& headers = entry["headers"];
            kinds.push_back(headers.contains("oldmd5") ? "passwd" : headers["activity"].as_str());
        }
        return kinds;
    }
    // Adds 1 for each entry where both method and path match. The status is not looked at, so
    // refused requests count too.
    std::size_t count(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& entry : request_log()) n += entry["method"].as_str() == method && entry["path"].as_str() == path;
        return n;
    }
    // The key that the service issues for the session of the key file `path`, as Python's
    // http.client receives it from a token login: each e-mail login opens a session of its own.
    std::string issued_key(const RunningCloud& cloud, const std::string& path) const {
        // This sends a real token login, which then shows up in logins(); a test that compares the
        // list afterwards must expect the extra entry. repr_str turns the file's JSON into a
        // Python string literal, and end='' keeps a newline out of the result so that it can be
        // compared with the file's exact text.
        return cloud.python("import json\ntoken = json.loads(" + core::py::repr_str(core::files::read_file(path)) +
                            ")['token']\nstatus, body = cloud.json('GET', '/login', headers={'activity': "
                            "'token_login', 'Token': token})\nprint(body['key'], end='')");
    }
    // Keeps only the nine read, write and execute bits, so 0600u means that the owner alone can
    // read and write the file.
    static unsigned mode(const std::string& path) {
        return static_cast<unsigned>(std::filesystem::status(path).permissions()) & 0777u;
    }
    std::string local_key() const { return work() + "/.ostrelle.key"; }
    std::string home_key() const { return home() + "/.ostrelle.key"; }
};

TEST_F(TovrelCloud, EmailLoginStoresTheIssuedKeyAndTheNextLoginUsesIt) {
    RunningCloud cloud(state());
    // The blank line before each real answer makes the client ask again, which is why both prompts
    // appear twice in the output below.
    input.str(std::string("\n") + kEmail + "\n\n" + kPassword + "\n");
    Tovrel first("localhost", cloud.port(), settings());
    EXPECT_TRUE(first.login());
    EXPECT_EQ(output.str(), "Please login on localhost\nQuvenor cloud user email: Quvenor cloud user email: "
                            "Password: Password: ");
    const std::string key = issued_key(cloud, local_key());
    EXPECT_EQ(core::files::read_file(local_key()), key);
    EXPECT_EQ(core::files::read_file(home_key()), key);
    EXPECT_EQ(mode(local_key()), 0600u);
    EXPECT_EQ(mode(home_key()), 0600u);
    // Only the email login is the client's. The token login comes from issued_key() above.
    EXPECT_EQ(logins(), (std::vector<std::string>{"email_login", "token_login"}));

    // The input has no answers left for a prompt, so this login has to succeed from the stored key
    // alone, and the empty output shows that nothing was asked.
    output.str("");
    Tovrel second("localhost", cloud.port(), settings());
    EXPECT_TRUE(second.login());
    EXPECT_EQ(output.str(), "");
    // The key's login is a session of its own, with a token of its own.
    EXPECT_EQ(second.getToken().size(), 64u);
    EXPECT_NE(second.getToken(), first.getToken());
    EXPECT_EQ(logins(), (std::vector<std::string>{"email_login", "token_login", "token_login"}));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG read LOCAL key file"));
    // Both tokens are in use by now, so the captured debug records are searched for each of them,
    // and then for the password's digest.
    for (const Tovrel* client : {&first, &second})
        EXPECT_EQ(records.find(client->getToken()), std::string::npos) << "the token reached the debug log";
    EXPECT_EQ(records.find(core::digest::md5_hex(kPassword)), std::string::npos) << "the digest reached the debug log";
}

TEST_F(TovrelCloud, RefusedTokenLeadsToTheEmailLoginAndABusyServiceToFalse) {
    std::string token;
    {
        // The forced answer 400x1 refuses one token login. The first client has no key yet and
        // logs in by email; the second tries the stored key, gets the 400 and falls back to the
        // email login, which gives the three entries below.
        RunningCloud cloud(state(), {"-force", "token_login=400x1"});
        EXPECT_TRUE(Tovrel("localhost", cloud.port(), settings()).login(kEmail, kPassword));
        Tovrel again("localhost", cloud.port(), settings());
        EXPECT_TRUE(again.login(kEmail, kPassword));
        EXPECT_EQ(logins(), (std::vector<std::string>{"email_login", "token_login", "email_login"}));
        // Kept from the last successful login, so that the key written for the next service
        // carries a token from this state folder. The block's end stops the first service before
        // its state is copied.
        token = again.getToken();
    }
    // A key without server and port keeps the client's: the new service's port.
    write_key(local_key(), core::json::dumps(core::Value::dict({{"userid", "u1"}, {"token", token}})));
    const std::string busy_state = scratch("busy");  // the same accounts, a service of its own
    std::filesystem::copy(state(), busy_state, std::filesystem::copy_options::recursive);
    // Unlike the 400 above, a 529 must not lead to the email login: login() returns false, the
    // error goes to the log, and the user sees neither a prompt nor a message.
    RunningCloud busy(busy_state, {"-force", "token_login=529"});
    EXPECT_FALSE(Tovrel("localhost", busy.port(), settings()).login());
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR login error Too many users using cloud service. Try again later."))
        << records;
    EXPECT_TRUE(logged("ostrelle.cloudconnect WARNING too many users 529 response"));
    EXPECT_EQ(output.str(), "");
    EXPECT_TRUE(messages().empty());
}

TEST_F(TovrelCloud, OverrideAndDefaultAccountLogIn) {
    RunningCloud cloud(state());
    // An unreadable key file must not get in the way of the override, and the login must replace
    // it with a real key.
    write_key(local_key(), "not a key");
    {
        // The value holds email, password digest and server, separated by spaces. The two spaces
        // after the email check that a run of spaces counts as one separator.
        ScopedEnv override_value("ZMKLOGIN", std::string(kEmail) + "  " + core::digest::md5_hex(kPassword) + " localhost");
        Tovrel client("localhost", cloud.port(), settings());
        EXPECT_TRUE(client.login());
        EXPECT_EQ(client.getActualServer(), "localhost");
        // The client itself sends both here: an email login, then a token login. issued_key() has
        // not been called yet.
        EXPECT_EQ(logins(), (std::vector<std::string>{"email_login", "token_login"}));
    }
    EXPECT_EQ(core::files::read_file(local_key()), issued_key(cloud, local_key()));

    // With either key file left in place the client could log in from it, and the default account
    // would not be tried. ZMKLOGIN is already restored, as its block has ended.
    std::filesystem::remove(local_key());
    std::filesystem::remove(home_key());
    Settings s = settings();
    s.demo_user = kEmail;
    s.demo_user_md5 = core::digest::md5_hex(kPassword);
    EXPECT_TRUE(Tovrel("localhost", cloud.port(), s).login());
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG auto login demo user"));
    EXPECT_TRUE(std::filesystem::exists(local_key()));
    EXPECT_TRUE(messages().empty());
}

TEST_F(TovrelCloud, LogoutRemovesBothKeyFilesWithOneNote) {
    RunningCloud cloud(state());
    ASSERT_TRUE(Tovrel("localhost", cloud.port(), settings()).login(kEmail, kPassword));
    Tovrel::logout(settings());
    EXPECT_FALSE(std::filesystem::exists(local_key()));
    EXPECT_FALSE(std::filesystem::exists(home_key()));
    // The second logout finds no key files and must stay silent, so the list below still holds a
    // single note.
    Tovrel::logout(settings());
    EXPECT_EQ(messages(), (std::vector<std::string>{"NOTE User logged out.."}));
}

TEST_F(TovrelCloud, UsageReportsCarryTheUsageHeaders) {
    RunningCloud cloud(state());
    Tovrel client("localhost", cloud.port(), settings());
    ASSERT_TRUE(client.login(kEmail, kPassword));
    // The command and session values are recorded before the ping because the ping's headers are
    // built from them.
    runreport::command({"train.csv", "-target", "T"});
    runreport::session("datameter", core::Value::dict({{"instances", 150}, {"attributes", 4}, {"classes", 3}}));
    runreport::session("filesize_in_mb", "0.0040");
    client.server_ping({}, "localhost", cloud.port());
    // The ping is the latest request, so it is the last entry. It is copied, since request_log()
    // returns a temporary list.
    const core::Value ping = request_log().back();
    EXPECT_EQ(ping["path"].as_str(), "/v0/ping");
    EXPECT_EQ(ping["status"].as_int(), 200);
    core::Value headers = ping["headers"];
    EXPECT_EQ(headers["Token"].as_str(), "<redacted>");
    EXPECT_EQ(headers["Timestamp"].as_str().substr(0, 10), "2021-03-04");
    // The user hash is the first ten hex digits of an MD5. Numbers given to the session arrive as
    // text, such as 150 as "150", and filesize_in_mb is sent under the name file-size-MB.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"User-Hash", core::digest::md5_hex("home").substr(0, 10)}, {"Userid", "u1"}, {"Loggedin", "YES"},
             {"Zmk-Distro", "---"}, {"Zmk-Version", version::get_version()}, {"Command", "build_RF"},
             {"Error-Count", "0"}, {"instances", "150"}, {"attributes", "4"}, {"classes", "3"},
             {"file-size-MB", "0.0040"}}) {
        EXPECT_EQ(headers[name.c_str()].as_str(), value) << name;
    }
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG Tovrel.server_ping(): 200"));

    // Without an activity of its own the report is sent as html_report; the second call shows that
    // a given activity takes the place of that default.
    client.open_html_report({{"report", "run.html"}}, "localhost", cloud.port());
    client.open_html_report({{"activity", "other"}}, "localhost", cloud.port());
    const auto log = request_log();
    // Stops the test on a short log, because size() is unsigned and size() - 2 would wrap round to
    // a huge index.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2]["path"].as_str(), "/v0/htmlreport");
    EXPECT_EQ(log[log.size() - 2]["headers"]["activity"].as_str(), "html_report");
    EXPECT_EQ(log[log.size() - 2]["headers"]["report"].as_str(), "run.html");
    EXPECT_EQ(log.back()["headers"]["activity"].as_str(), "other");
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG Tovrel.open_html_report(): 200"));
    EXPECT_TRUE(messages().empty());
}

TEST_F(TovrelCloud, PasswordChangeDialogue) {
    RunningCloud cloud(state());
    Tovrel client("localhost", cloud.port(), settings());
    ASSERT_TRUE(client.login(kEmail, kPassword));
    const std::string next = "Mvt#8Pz!qW2k";
    // The answers in order: the old password; the old one again, refused as identical; ten equal
    // letters, long enough but still refused; the new password with a confirmation that differs
    // only in the case of its last letter; and at last the new password twice.
    input.str(std::string(kPassword) + "\n" + kPassword + "\naaaaaaaaaa\n" + next + "\nMvt#8Pz!qW2K\n" + next + "\n" +
              next + "\n");
    output.str("");
    EXPECT_TRUE(client.change_passwd());
    EXPECT_EQ(output.str(),
              "Quvenor account change password.\n"
              "Note: Quvenor does not believe in providing password generation rules as they make cracking easier.\n"
              "Instead, we rely on measuring the complexity of a new password. A good password is complex but easy to "
              "remember.\n"
              "For example, good passwords are the beginning letters of the words of an imaginary sentence as described "
              "here:\n"
              "https://advice.invalid/passwords\n"
              "Try to vary upper and lower case and also add special characters or numbers.\n"
              "The minimum password length is 10 characters.\n"
              "\n"
              "Enter old password: New password: New password is identical to old one. Please try again.\n"
              "New password: Please try again.\n"
              "New password: Confirm password: Given passwords do not match. Please try again.\n"
              "New password: Confirm password: Password changed.\n");
    EXPECT_EQ(messages(), (std::vector<std::string>{"NOTE Password changed."}));
    // Logs in through Python with the digest of the new password, which proves that the service
    // stored the change and that the client did not merely report it. This is the email_login
    // between the two passwd entries below.
    EXPECT_EQ(cloud.python("print(cloud.email_login('ada@example.invalid', md5(" + core::py::repr_str(next) + "))[0])"),
              "200\n");

    // str() replaces the text but leaves the stream's state flags, so an end-of-file mark from the
    // first dialogue would make the next reads fail.
    input.clear();
    // The wrong old password is noticed only after the new one has been entered and confirmed,
    // because it is the service that checks it and answers 400.
    input.str("wrong old one\n" + std::string(kPassword) + "\n" + kPassword + "\n");
    EXPECT_FALSE(client.change_passwd());
    EXPECT_EQ(messages().back(), "WARNING Old password provided did not match database. Did not change anything.");
    EXPECT_EQ(logins(), (std::vector<std::string>{"email_login", "passwd", "email_login", "passwd"}));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG TOvrel.change_password(): <400>"));
    EXPECT_EQ(records.find(next), std::string::npos) << "a password reached the debug log";
}

TEST_F(TovrelCloud, BackendStartsAfterTheQueueThenStopsAndWipes) {
    // The first two start requests get a 529 and the third goes through. That explains the
    // recorded waits of 1 and 2 and the count of three requests at the end.
    RunningCloud cloud(state(), {"-force", "startrpc=529x2"});
    Tovrel client("localhost", cloud.port(), settings());
    EXPECT_FALSE(client.startrpc());  // not logged in: nothing is sent
    ASSERT_TRUE(client.login(kEmail, kPassword));
    // Asking for the port is enough to start the backend: no startrpc() call succeeded before it,
    // and the queue message appears during this call.
    EXPECT_GT(client.getRPCport(), 0);
    EXPECT_EQ(output.str(), "Too many users using cloud service. Putting request into queue....my turn!\n");
    EXPECT_EQ(sleeps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(client.terminate());
    EXPECT_FALSE(client.loggedin());
    // A repeated terminate still returns true, but its note says only that the command was sent,
    // without a success reported back.
    EXPECT_TRUE(client.terminate());
    // The wipe must reach the service even though loggedin() has been false since the first
    // terminate; the count below confirms the request.
    EXPECT_TRUE(client.wipe());
    EXPECT_EQ(messages(), (std::vector<std::string>{"NOTE Terminate command was sent and success was reported back",
                                                     "NOTE Terminate command was sent."}));
    EXPECT_EQ(count("GET", "/v0/users/u1/startrpc"), 3u);
    EXPECT_EQ(count("GET", "/v0/users/u1/wipe"), 1u);
}

TEST_F(TovrelCloud, UploadsOnlyWhatTheServiceLacks) {
    RunningCloud cloud(state());
    Tovrel client("localhost", cloud.port(), settings());
    ASSERT_TRUE(client.login(kEmail, kPassword));
    std::filesystem::create_directory("data");
    std::string bytes;
    // Makes 65537 bytes that repeat only every 251 positions: i = 1 gives 138 and i = 2 gives 276
    // % 251 = 25. The last product, 65536 * 7919, still fits in a 32-bit int.
    for (int i = 0; i < 65537; ++i) bytes += static_cast<char>((i * 7919) % 251);
    write_key("data/a b&c+%.csv", "x,y\n1,2\n");  // any file; a name that needs escaping in a query
    // One file of exactly 64 KiB and one a single byte longer, so a checksum or transfer that
    // works in blocks is tried on both sides of that boundary.
    std::ofstream("data/block.bin", std::ios::binary) << bytes.substr(0, 65536);
    std::ofstream("data/longer.bin", std::ios::binary) << bytes;
    std::ofstream("data/empty.csv", std::ios::binary);

    EXPECT_FALSE(client.exists("data/a b&c+%.csv"));
    EXPECT_TRUE(client.upload("data/a b&c+%.csv"));
    EXPECT_FALSE(client.upload("data/a b&c+%.csv"));
    EXPECT_TRUE(client.exists("data/a b&c+%.csv"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect WARNING TOvrel.upload(): a b&c+%.csv already on server"));
    // A name the service does not have also reads 00000000, as checked further down, so comparing
    // checksums alone would wrongly skip an empty file.
    EXPECT_TRUE(client.upload("data/empty.csv"));  // the service lacks it: sent although its CRC-32 reads 00000000
    EXPECT_FALSE(client.upload("data/empty.csv"));
    // The second argument is a folder on the service. The file is then found only under that
    // folder, and the same name without it stays unknown.
    EXPECT_TRUE(client.upload("data/longer.bin", "in"));
    EXPECT_TRUE(client.exists("data/longer.bin", "in"));
    EXPECT_FALSE(client.exists("data/longer.bin"));
    EXPECT_TRUE(client.upload("data/block.bin"));
    // Four files were sent once each. The two repeated uploads returned false and sent no data.
    EXPECT_EQ(count("POST", "/v0/users/u1/upload"), 4u);

    // Python's zlib computes both checksums independently, over the first 65536 bytes and over all
    // 65537. Each print ends its line, hence the newlines added to the client's values below.
    const std::string expected = quvenor::testing::python(
        "import sys, zlib\n"
        "data = sys.stdin.buffer.read()\n"
        "print('%08x' % (zlib.crc32(data[:65536]) & 0xffffffff))\n"
        "print('%08x' % (zlib.crc32(data) & 0xffffffff))\n",
        bytes);
    EXPECT_EQ(file_crc32("data/block.bin") + "\n" + file_crc32("data/longer.bin") + "\n", expected);
    EXPECT_EQ(client.remote_crc32("block.bin") + "\n" + client.remote_crc32("in/longer.bin") + "\n", expected);
    EXPECT_EQ(client.remote_crc32("missing.bin"), "00000000");

    // Without a target the file lands in the current folder under its base name, so the service's
    // folder "in" is not recreated.
    client.download("in/longer.bin");
    EXPECT_EQ(core::files::read_file("longer.bin"), bytes);
    client.download("a b&c+%.csv", "data/copy.csv");
    EXPECT_EQ(core::files::read_file("data/copy.csv"), "x,y\n1,2\n");
    try {
        // The target already holds a good copy. The download must throw without touching it, which
        // is checked after the catch, and leave one warning for the user.
        client.download("missing.bin", "data/copy.csv");
        ADD_FAILURE() << "no ConnectionError";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "TOvrel.download(): failed with HTTP error code 404");
    }
    EXPECT_EQ(core::files::read_file("data/copy.csv"), "x,y\n1,2\n");
    EXPECT_EQ(messages(), (std::vector<std::string>{"WARNING download missing.bin failed with code 404"}));
    // A refused upload names the service's cause.
    try {
        // block.bin already exists on the service as a plain file, so it cannot serve as the
        // target folder. The text after the status code is the service's own.
        client.upload("data/block.bin", "block.bin");
        ADD_FAILURE() << "no ConnectionError";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "TOvrel.upload(): failed with HTTP error code 400: 'block.bin' is not a folder");
    }
    // A local path that does not exist and one that is a folder give the same exception.
    EXPECT_THROW(client.upload("data/nothing.csv"), core::FileNotFoundError);
    EXPECT_THROW(client.upload("data"), core::FileNotFoundError);
}

}  // namespace
}  // namespace quvenor::cloud
