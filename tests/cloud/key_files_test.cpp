// The key files as the login reads, trusts, rejects and removes them.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "cloud/tovrel_fixture.hpp"

namespace quvenor::cloud {
namespace {

using testing::FakeService;
using testing::json_reply;
using testing::TovrelTest;

// Logs in with various key files in the working and home folders, against a service that runs from
// the constructor on. It refuses the token "ended" and grants any other login as u1. The activity
// header of each request is collected, so a test can tell a login by stored key from one by
// e-mail, or see that nothing was sent. Every client() call builds a new client, so one login
// affects the next only through the files and the console input.
class TovrelKeyFiles : public TovrelTest {
protected:
    TovrelKeyFiles() {
        // The token "ended" is one whose session has ended: the token login refuses it.
        fake.get("/v0/login", [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before the refusal is decided, so refused token logins show up in the list
            // too.
            activities.push_back(req.get_header_value("activity"));
            if (req.get_header_value("activity") == "token_login" && req.get_header_value("Token") == "ended") {
                json_reply(res, 400, core::Value::dict({{"error", "token refused"}}));
                return;
            }
            json_reply(res, 200, core::Value::dict({{"userid", "u1"}, {"token", "t1"}}));
        });
        fake.start();
    }
    std::string home_key() const { return home() + "/.ostrelle.key"; }
    Tovrel client() { return Tovrel("localhost", fake.port(), settings()); }

    FakeService fake;
    std::vector<std::string> activities;
};

TEST_F(TovrelKeyFiles, KeyTextSpanningLinesReadsAsOneLine) {
    write_key(".ostrelle.key", "{\"userid\": \"u1\",\r\n \"token\": \"t1\"}\n");
    EXPECT_TRUE(client().login());
    // One token login and no e-mail login: the key was understood in spite of the line breaks
    // inside it.
    EXPECT_EQ(activities, (std::vector<std::string>{"token_login"}));
}

// A key file that is not UTF-8 fails the login with the decoder's text, and both key files stay.
TEST_F(TovrelKeyFiles, KeyFileThatIsNotUtf8FailsTheLoginAndStays) {
    // Counting from 0, the opening brace, the quoted name, the colon, the space, a quote and the u
    // fill bytes 0 to 12, which puts the bad byte at 13.
    write_key(".ostrelle.key", "{\"userid\": \"u\xff\"}");
    write_key(home_key(), "{}");
    EXPECT_FALSE(client().login("ada@example.invalid", "secret password"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR login error 'utf-8' codec can't decode byte 0xff in position 13: "
                       "invalid start byte (key file .ostrelle.key)"))
        << records;
    EXPECT_TRUE(std::filesystem::exists(".ostrelle.key"));
    EXPECT_TRUE(std::filesystem::exists(home_key()));
    EXPECT_EQ(messages(), std::vector<std::string>{});
    // The login ends at the first file: the home key is not tried, and the e-mail and password
    // passed in are not sent either.
    EXPECT_EQ(activities, std::vector<std::string>{});
}

TEST_F(TovrelKeyFiles, KeyFileOthersMayWriteIsIgnored) {
    // This key names another server, so the getActualServer() check below shows that none of it
    // was taken over.
    write_key(".ostrelle.key", "{\"userid\": \"evil\", \"token\": \"x\", \"server\": \"elsewhere.invalid\"}");
    // write_key() leaves the file to its owner alone; this adds the one permission that
    // disqualifies it.
    std::filesystem::permissions(".ostrelle.key", std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    write_key(home_key(), "{\"userid\": \"u1\", \"token\": \"t1\"}");
    Tovrel c = client();
    // Ignoring a file does not end the search: the home key is read next and logs in.
    EXPECT_TRUE(c.login());
    EXPECT_EQ(c.getActualServer(), "localhost");
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "WARNING Ignoring key file .ostrelle.key: not owned by the user or writable by others."}));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG read HOME key file"));
}

TEST_F(TovrelKeyFiles, UnusableKeyIsRemovedAndRaised) {
    // In turn: text that is not JSON, a key without a userid, a port above 65535, and a server
    // holding characters that no host name has.
    for (const std::string& key : {std::string("not json"), std::string("{\"token\": \"t1\"}"),
                                   std::string("{\"userid\": \"u1\", \"token\": \"t1\", \"port\": 70000}"),
                                   std::string("{\"userid\": \"u1\", \"token\": \"t1\", \"server\": \"evil/x?\"}")}) {
        write_key(".ostrelle.key", key);
        write_key(home_key(), key);
        Tovrel c = client();
        // Unlike a failed login, which returns false, an unusable key throws, and the copies in
        // both folders are removed.
        EXPECT_THROW(c.login(), AuthenticationError) << key;
        EXPECT_FALSE(std::filesystem::exists(".ostrelle.key"));
        EXPECT_FALSE(std::filesystem::exists(home_key()));
    }
    // One logout message for each of the four keys.
    EXPECT_EQ(messages().size(), 4u);
    EXPECT_EQ(messages()[0], "NOTE User logged out..");
    EXPECT_TRUE(activities.empty());
}

TEST_F(TovrelKeyFiles, FolderInPlaceOfTheKeyFileEndsTheSearch) {
    std::filesystem::create_directory(".ostrelle.key");
    write_key(home_key(), "{\"userid\": \"u1\", \"token\": \"t1\"}");
    EXPECT_TRUE(client().login("ada@example.invalid", "secret password"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR error opening/reading key file"));
    // The home key is valid but goes unused: the unreadable entry ends the search, and the login
    // uses the e-mail and password given.
    EXPECT_EQ(activities, (std::vector<std::string>{"email_login"}));
}

TEST_F(TovrelKeyFiles, WithoutKeyOrDefaultAccountTheUserIsAsked) {
    // The console reads from this stream: the first line answers the address prompt, the second
    // the password prompt.
    input.str("ada@example.invalid\nsecret password\n");
    EXPECT_TRUE(client().login(std::nullopt, std::nullopt, true));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG forcing user to login"));
    // str() replaces the text but leaves the stream's state flags as they are, so they are reset
    // separately.
    input.clear();
    input.str("");
    // No stored key is found and the console has nothing left to read, so the prompt meets the end
    // of input.
    EXPECT_FALSE(client().login());
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR login error EOF when reading a line"));
}

// A key file's key that the service refuses: with an address and a password to ask for, the
// e-mail login follows; without (no terminal), the login fails naming the key file and how to clear
// it, and the key file stays. A key of ZMKLOGIN is no key file.
TEST_F(TovrelKeyFiles, RefusedStoredKeyWithoutATerminalNamesItsFile) {
    write_key(home_key(), "{\"userid\": \"u1\", \"token\": \"ended\"}");
    input.str("ada@example.invalid\nsecret password\n");
    EXPECT_TRUE(client().login());
    // The refused token is tried first, and the e-mail login follows in the same login() call.
    EXPECT_EQ(activities, (std::vector<std::string>{"token_login", "email_login"}));

    // Sets up the refused key again, this time with no input to answer the prompts.
    write_key(home_key(), "{\"userid\": \"u1\", \"token\": \"ended\"}");
    input.clear();
    input.str("");
    // This refusal leaves login() as an exception, where the end of input alone, with no stored
    // key, only makes it return false.
    try {
        client().login();
        ADD_FAILURE() << "no failure";
    } catch (const StoredKeyRefused& e) {
        EXPECT_EQ(core::describe(e).message,
                  "The cloud service refused the key stored in " + home_key() +
                      ": its session has ended (a password change elsewhere ends every session), and there is no "
                      "terminal to log in at. Run quvenor LOGOUT to remove the stored key, then quvenor LOGIN.");
    }
    // A refused key is kept, unlike an unusable one; removing it is left to the LOGOUT the message
    // asks for.
    EXPECT_TRUE(std::filesystem::exists(home_key()));
}

}  // namespace
}  // namespace quvenor::cloud
