// The client against an in-test HTTPS service, for replies the stand-in service never gives:
// unexpected statuses, bodies that are not JSON, stalls, redirect loops and long queues.
#include <gtest/gtest.h>

#include "cloud/errors.hpp"
#include "cloud/tovrel.hpp"
#include "cloud/tovrel_fixture.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"

namespace quvenor::cloud {
namespace {

using testing::FakeService;
using testing::json_reply;
using testing::TovrelTest;

// Drives a client against a local HTTPS server whose replies each test scripts, then checks the
// results, run report messages, log records and the requests that arrived. Handlers are registered
// first, then the server starts, and only then is a client built, because the port is 0 until
// start() has run. The server is a member of the derived fixture, so it stops before the folders
// and log handler of the base are torn down.
class TovrelFake : public TovrelTest {
protected:
    std::string base() const { return "https://localhost:" + std::to_string(fake.port()) + "/v0"; }
    // Registers a login that accepts anyone as u1 with the token t1.
    void accept_logins() {
        fake.get("/v0/login", [](const httplib::Request&, httplib::Response& res) {
            json_reply(res, 200, core::Value::dict({{"userid", "u1"}, {"token", "t1"}}));
        });
    }
    FakeService fake;
};

TEST_F(TovrelFake, TokenCheckAnswered201TakesTheReplyButFails) {
    // The reply's "key" text is what the client is to store; u9 and t9 differ from the stored u1
    // and t1, so the checks can tell new from old.
    const std::string issued = R"({"userid": "u9", "token": "t9"})";
    fake.get("/v0/login", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("activity"), "token_login");
        EXPECT_EQ(req.get_header_value("Token"), "t1");
        json_reply(res, 201, core::Value::dict({{"userid", "u9"}, {"token", "t9"}, {"key", issued}}));
    });
    fake.start();
    write_key(".ostrelle.key", R"({"userid": "u1", "token": "t1"})");
    Tovrel client("localhost", fake.port(), settings());
    // The 201 fails only the return value: the client still counts as logged in and has replaced
    // t1 with t9.
    EXPECT_FALSE(client.login());
    EXPECT_TRUE(client.loggedin());
    EXPECT_EQ(client.getToken(), "t9");
    EXPECT_EQ(core::files::read_file(".ostrelle.key"), issued);
    // Only the working folder had a key before the login; the issued one is written to the home
    // folder as well.
    EXPECT_EQ(core::files::read_file(home() + "/.ostrelle.key"), issued);
    EXPECT_TRUE(logged("ostrelle.cloudconnect WARNING verifytoken failed to with code 201"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR login error Tovrel login(): Could not access server wth code 201 " +
                       base()))
        << records;
    EXPECT_EQ(output.str(), "");
    EXPECT_EQ(records.find("t1"), std::string::npos) << "a token reached the debug log";
}

TEST_F(TovrelFake, SuccessThatIsNotJsonFailsTheLogin) {
    fake.get("/v0/login", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content("<html>welcome</html>", "text/html");
    });
    fake.start();
    Tovrel client("localhost", fake.port(), settings());
    // Status 200 is logged first; the failure comes afterwards, when the body yields no value to
    // take fields from, and login() returns false instead of throwing.
    EXPECT_FALSE(client.login("ada@example.invalid", "secret password"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG TOvrel.login(): 200"));
    EXPECT_TRUE(logged("ostrelle.cloudconnect ERROR login error 'NoneType' object is not subscriptable")) << records;
    EXPECT_FALSE(client.loggedin());
}

TEST_F(TovrelFake, StalledTokenLoginTimesOutAfterFiveSeconds) {
    fake.get("/v0/login", [this](const httplib::Request&, httplib::Response& res) {
        // Holds the reply for up to 100 x 100 ms = 10 s, longer than the 9 s the test allows.
        // Watching the stopping flag lets the server's thread be joined at teardown without
        // sitting out the rest.
        for (int i = 0; i < 100 && !fake.stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        json_reply(res, 200, core::Value::dict());
    });
    fake.start();
    write_key(home() + "/.ostrelle.key", R"({"userid": "u1", "token": "t1"})");
    Tovrel client("localhost", fake.port(), settings());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.login());
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_LT(waited, std::chrono::milliseconds(9000));
    ASSERT_EQ(messages().size(), 1u);
    // The code is 000 because no reply arrived. Only the part before the exception's own text is
    // compared.
    const std::string head = "WARNING HTTPError or Timeout failed login connection 000 " + base() + "/login with exception ";
    EXPECT_EQ(messages()[0].substr(0, head.size()), head) << messages()[0];
    const std::string error = "ostrelle.cloudconnect ERROR login error Tovrel login(): HTTPError or Timeout failed login "
                              "connection 000 " + base() + "/login with exception ";
    // A plain search, since logged() needs the whole line to match and this one goes on with the
    // exception's text.
    EXPECT_NE(records.find(error), std::string::npos) << records;
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG read HOME key file"));
}

TEST_F(TovrelFake, RedirectLoopIsTooManyRedirectsAndTheReportIsLost) {
    fake.get("/v0/ping", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v0/ping"); });
    fake.start();
    Tovrel client("localhost", fake.port(), settings());
    client.server_ping({}, "localhost", fake.port());
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "WARNING TooManyRedirects failed login connection with exception Maximum (30) redirects followed"}));
    // One original request plus the 30 redirects followed; the redirect in the 31st reply is the
    // one refused.
    EXPECT_EQ(fake.requests().size(), 31u);
}

TEST_F(TovrelFake, QueueBacksOffToSixtyFourSeconds) {
    accept_logins();
    int starts = 0;
    fake.get("/v0/users/u1/startrpc", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("token"), "t1");
        // The first ten starts are answered 529 and the eleventh gives the port.
        if (++starts <= 10) return json_reply(res, 529, core::Value::dict());
        json_reply(res, 200, core::Value::dict({{"rpcport", 8123}}));
    });
    fake.start();
    Tovrel client("localhost", fake.port(), settings());
    ASSERT_TRUE(client.login("ada@example.invalid", "secret password"));
    EXPECT_EQ(client.getRPCport(), 8123);
    // The second call is answered from the port already obtained, so the count of starts below
    // stays at 11.
    EXPECT_EQ(client.getRPCport(), 8123);
    EXPECT_EQ(starts, 11);
    // The wait doubles from 1 to 64 and then stays there: 127 seconds for the first seven waits
    // and 192 for the last three. The settings record these sleeps instead of waiting.
    EXPECT_EQ(sleeps, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 64, 64, 64}));
    // Ten refusals but nine added dots: the first prints the queue text, and each later one adds a
    // dot.
    EXPECT_EQ(output.str(), "Too many users using cloud service. Putting request into queue..." + std::string(9, '.') +
                                "my turn!\n");
    EXPECT_TRUE(logged("ostrelle.cloudconnect DEBUG TOvrel.startrpc(): <529>"));
}

TEST_F(TovrelFake, BadPortOrCtrlCEndTheStart) {
    accept_logins();
    int starts = 0;
    fake.get("/v0/users/u1/startrpc", [&](const httplib::Request&, httplib::Response& res) {
        // 70000 is above 65535, the highest port number. Later starts are told to queue.
        if (++starts == 1) return json_reply(res, 200, core::Value::dict({{"rpcport", 70000}}));
        json_reply(res, 529, core::Value::dict());
    });
    fake.start();
    Settings s = settings();
    // Stands in for Ctrl-C pressed during the first wait: the flag is raised and checked at once,
    // so the interruption comes out of the sleep itself.
    s.sleep = [](int) { core::interrupt::raise_flag(); core::interrupt::check(); };
    Tovrel client("localhost", fake.port(), s);
    ASSERT_TRUE(client.login("ada@example.invalid", "secret password"));
    try {
        client.startrpc();
        ADD_FAILURE() << "no ConnectionError";
    } catch (const ConnectionError& e) {
        EXPECT_EQ(std::string(e.what()), "startrpc could not access server " + base());
    }
    // The bad port is named only in the run report; the exception names just the server.
    EXPECT_EQ(messages(), (std::vector<std::string>{"WARNING startrpc exception rpcport is not a port number: 70000"}));
    EXPECT_THROW(client.startrpc(), core::Interrupted);
    // Leaves no raised interrupt for tests that run later in the same process.
    core::interrupt::clear();
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(output.str(), "Too many users using cloud service. Putting request into queue...");
    // One request for each startrpc() call: neither the bad port nor the interruption is followed
    // by a retry.
    EXPECT_EQ(starts, 2);
}

TEST_F(TovrelFake, HeaderValuesWithLineBreaksNeverLeave) {
    fake.start();
    // In the raw string \r\n are JSON escapes, so the real line break appears only once the key is
    // parsed, inside the token that would become a header value.
    write_key(".ostrelle.key", R"({"userid": "u1", "token": "t1\r\nInjected: yes"})");
    Tovrel client("localhost", fake.port(), settings());
    EXPECT_FALSE(client.login());
    // The header is rejected before anything is sent, which is also why the message below carries
    // the code 000.
    EXPECT_TRUE(fake.requests().empty());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "WARNING ConnectionError failed http error login 000 " + base() +
                                 "/login with exception Invalid header 'Token': a header name or value may hold no CR, "
                                 "LF or NUL, a name no colon");
}

TEST_F(TovrelFake, CertificatesAreCheckedForEveryHostButLocalhost) {
    fake.get("/v0/ping", [](const httplib::Request&, httplib::Response& res) { json_reply(res, 200, core::Value::dict()); });
    fake.start();
    // The same server under its numeric address, without its CA file, so its certificate cannot be
    // verified.
    Tovrel client("127.0.0.1", fake.port(), settings());
    client.server_ping({}, "127.0.0.1", fake.port());
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("WARNING ConnectionError failed http error login with exception SSL certificate", 0), 0u)
        << messages()[0];
    // The connection fails while it is being secured, before an HTTP request could reach a
    // handler.
    EXPECT_TRUE(fake.requests().empty());

    // With the service's CA file the same address works, so the refusal above was about the issuer
    // and not about the address or the server.
    http::Request trusted;
    trusted.url = "https://127.0.0.1:" + std::to_string(fake.port()) + "/v0/ping";
    trusted.ca_file = fake.ca_file();
    EXPECT_EQ(http::perform(trusted).status, 200);
    // "localhost" gets through without any CA file. The message count stays at one, and the two
    // requests are this ping and the one with the CA file.
    client.server_ping({}, "localhost", fake.port());
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace quvenor::cloud
