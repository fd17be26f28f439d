/*
 * Tests the static facade that users call, with a fake endpoint and a fake session in place of the
 * server. Both fakes write what they are asked to one shared event list, so a test can compare the
 * exact order of uploads, token request, backend call, waiting and downloads. Printed text and
 * pauses are recorded as well, which lets the retry loops be checked by count. The facade's state
 * is static, so tests set up or clear the parts they depend on before each step. One test uses a
 * real HTTP server and a real signal instead of the fake endpoint.
 */
#include "client/facade_fakes.hpp"
#include "client/meter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <deque>
#include <map>
#include <set>
#include <iostream>
#include <sstream>

#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend/jobs/operations.hpp"
#include "client/xmlrpc_endpoint.hpp"
#include "cloud/errors.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/pytext.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor::testing;
using MeterFacade = FacadeFixture;
using quvenor::client::File;

// One facade call with the whole list of events it must cause. The list is compared for equality,
// so an extra upload or a changed order fails too.
struct RequestCase {
    const char* name;
    std::function<void()> run;
    Events expected;
};

// The background builds' requests, waits and fetches.
std::vector<RequestCase> build_cases() {
    // Files are uploaded by the path given, but the backend is told only the base name:
    // d/train.csv is sent as 'train.csv'. Defaults are not uploaded unless asked for, as in the
    // second rigorRun case. A download follows only when a target is given, and an empty string
    // counts as given. primeModel takes the model first but sends it after the two tables.
    return {
        {"buildModel defaults", [] { Meter::buildModel(); },
         {"token", "buildModel('T', 'train.csv', 'val.csv', 'model.pt', 1, False)", "isBusy()"}},
        {"buildModel given", [] { Meter::buildModel("m/n.pt", "d/train.csv", "v.csv", "out.pt", 3, true); },
         {"upload d/train.csv", "upload v.csv", "upload m/n.pt", "token",
          "buildModel('T', 'train.csv', 'v.csv', 'n.pt', 3, True)", "isBusy()", "download n.pt -> out.pt"}},
        {"buildMEModel target", [] { Meter::buildMEModel(std::nullopt, std::nullopt, std::nullopt, "", 0.9); },
         {"token", "buildMEModel('T', 'train.csv', 'val.csv', 'model.pt', 0.9)", "isBusy()",
          "download model.pt -> "}},
        {"buildXGBModel", [] { Meter::buildXGBModel(); },
         {"token", "buildXGBModel('T', 'train.csv', 'val.csv', 'model.pt')", "isBusy()"}},
        {"rigorRun sends rigor as text", [] { Meter::rigorRun(std::nullopt, "c/clean.csv", "t.pt"); },
         {"token", "rigorRun('T', 'model.pt', 'clean.csv', '10', -1, False, -1)", "isBusy()",
          "download model.pt -> t.pt"}},
        {"rigorRun upload", [] { Meter::rigorRun("m.pt", std::nullopt, std::nullopt, 4, 1, true, true, 70); },
         {"upload m.pt", "upload clean.csv", "token", "rigorRun('T', 'm.pt', 'clean.csv', '4', 1, True, 70)",
          "isBusy()"}},
        {"primeModel order", [] { Meter::primeModel("m.pt", "t.csv", "v.csv"); },
         {"upload m.pt", "upload t.csv", "upload v.csv", "token",
          "primeModel('T', 't.csv', 'v.csv', 'm.pt', 1.0, -1, False)", "isBusy()"}},
    };
}

TEST_F(MeterFacade, RequestsSendCallAndFetchInOrder) {
    TempDir dir;
    // What counts is whether an argument was given, not its value: modelmeter("model.pt") uploads
    // the file, while the same name as a default does not. The predictor a.py is uploaded even as
    // a default, and systemmeter sends its model and data files only with the last flag set.
    // estimateRigorTime sends its rigor as the number 10, where rigorRun sends the text '10'.
    const std::vector<RequestCase> cases = {
        {"modelmeter defaults", [] { Meter::modelmeter(); }, {"token", "modelmeter('T', 'model.pt', False)"}},
        {"modelmeter given", [] { Meter::modelmeter("out/m.pt", true); },
         {"upload out/m.pt", "token", "modelmeter('T', 'm.pt', True)"}},
        {"modelmeter default name given", [] { Meter::modelmeter("model.pt"); },
         {"upload model.pt", "token", "modelmeter('T', 'model.pt', False)"}},
        {"systemmeter defaults", [] { Meter::systemmeter(); },
         {"upload a.py", "token", "systemmeter('T', 'a.py', 'model.pt', 'clean.csv', False, -1)"}},
        {"systemmeter data without upload", [] { Meter::systemmeter("a.py", std::nullopt, "d/c.csv"); },
         {"upload a.py", "token", "systemmeter('T', 'a.py', 'model.pt', 'c.csv', False, -1)"}},
        {"systemmeter upload", [] { Meter::systemmeter("a.py", "m/x.pt", "d/c.csv", true, 2, true); },
         {"upload a.py", "upload m/x.pt", "upload d/c.csv", "token", "systemmeter('T', 'a.py', 'x.pt', 'c.csv', True, 2)"}},
        {"systemmeter upload default data", [] { Meter::systemmeter("a.py", std::nullopt, std::nullopt, false, -1, true); },
         {"upload a.py", "upload clean.csv", "token", "systemmeter('T', 'a.py', 'model.pt', 'clean.csv', False, -1)"}},
        {"biasmeter defaults", [] { Meter::biasmeter(); },
         {"upload a.py", "token", "biasmeter('T', 'a.py', 'model.pt', 'train.csv', False)"}},
        {"estimateBuildTime", [] { Meter::estimateBuildTime(); },
         {"token", "estimateBuildTime('T', 'train.csv', 'val.csv', 1, False)"}},
        {"estimateRigorTime", [] { Meter::estimateRigorTime("a/t.csv"); },
         {"upload a/t.csv", "token", "estimateRigorTime('T', 't.csv', 'val.csv', 10, False)"}},
        {"measuredBalance", [] { Meter::measuredBalance(); },
         {"token", "measuredBalance('T', 'trainprob.csv', 'valprob.csv', 'train.csv', 'val.csv')"}},
        {"estimatePrimingTime", [] { Meter::estimatePrimingTime(std::nullopt, "x/t.csv", "y/t.csv"); },
         {"upload x/t.csv", "upload y/t.csv", "token", "estimatePrimingTime('T', 'model.pt', 't.csv', 't.csv', False)"}},
        {"getONNXModel", [] { Meter::getONNXModel("g/a.onnx"); },
         {"token", "getONNXModel('T', 'model.pt', 'a.onnx')", "download a.onnx -> g/a.onnx"}},
        {"toPythonPredictor", [] { Meter::toPythonPredictor(std::nullopt, true); },
         {"token", "toPythonPredictor('T', 'model.okt', True)"}},
        {"get_model_info", [] { Meter::get_model_info(); }, {"token", "get_model_info('T', 'model.okt')"}},
        {"about", [] { Meter::about(); }, {"about()"}},
        {"version", [] { Meter::version(); }, {"version()"}},
        {"datameter", [] { Meter::datameter("d/clean.csv", true, true); },
         {"upload d/clean.csv", "token", "capacity('T', 'clean.csv', True)"}},
        {"datameter default ignores upload", [] { Meter::datameter(std::nullopt, true); },
         {"token", "capacity('T', 'clean.csv', False)"}},
        {"printModel",
         [this] {
             // printModel needs a text to print, so the fake is given one first.
             endpoint->answers["printModel"] = "layers";
             Meter::printModel();
         },
         {"token", "printModel('T', 'model.pt')"}},
        {"attributerank",
         [this, &dir] {
             // The answer to this request is JSON text holding column indices, so the case
             // supplies a well-formed one. The table is a real file in the temporary folder.
             endpoint->answers["attributeRank"] = R"({"to_select_idxs": [0], "to_ignore_idxs": [1]})";
             Meter::attributerank({"a", "b", "y"}, dir.write("t.csv", "1,2,3\n"));
         },
         {"upload " + dir.file("t.csv"), "token", "attributeRank('T', 't.csv', True, False, 0, -1, [])"}},
        {"splitTrainVal upload default, download",
         [] { Meter::splitTrainVal(std::nullopt, "out/t.csv", "val.csv", true, false, false, true); },
         {"upload clean.csv", "token", "splittrainval('T', 'clean.csv', 't.csv', 'val.csv', False, False, -1)",
          "download t.csv -> out/t.csv", "download val.csv -> val.csv"}},
    };
    for (const auto& c : cases) {
        // The list is shared by all cases, so without this each would also see the events of those
        // before it.
        events.clear();
        c.run();
        EXPECT_EQ(events, c.expected) << c.name;
    }
    // Every operation of the backend is the call of a facade method among these cases and the builds'.
    std::set<std::string> called;
    // Collects the expected events, not the recorded ones. That is enough because the loop above
    // and the builds' own test compare the two.
    for (const auto& c : cases) called.insert(c.expected.begin(), c.expected.end());
    for (const auto& c : build_cases()) called.insert(c.expected.begin(), c.expected.end());
    // Walks the backend's own list, so an operation added there without a facade case fails here
    // by name.
    for (const quvenor::jobs::Operation* op : quvenor::jobs::operations()) {
        // The bracket closes the name, so a longer operation name that begins the same way does
        // not count as a match. The token 'T' is the first argument of each such call.
        const std::string call = std::string(op->name) + "('T'";
        EXPECT_TRUE(std::any_of(called.begin(), called.end(), [&](const std::string& e) { return e.starts_with(call); }))
            << op->name << " has no facade method (src/client/meter.hpp) with its case here";
    }
}

// printModel prints its answer by default, while getONNXModel stays silent unless its last
// argument asks for it. That is why the first two calls together print a single line.
TEST_F(MeterFacade, PrintingRequestsWriteTheAnswerAfterTheCall) {
    endpoint->answers["printModel"] = "layers";
    endpoint->answers["getONNXModel"] = "exported";
    Meter::printModel();
    Meter::getONNXModel("a.onnx");
    EXPECT_EQ(out.str(), "layers\n");
    Meter::getONNXModel("a.onnx", std::nullopt, true);
    EXPECT_EQ(out.str(), "layers\nexported\n");
}

TEST_F(MeterFacade, BuildsWaitWhileBusyAndFetchTheModel) {
    const std::vector<RequestCase> cases = build_cases();
    for (const auto& c : cases) {
        events.clear();
        c.run();
        EXPECT_EQ(events, c.expected) << c.name;
    }
    // With nothing scripted the fake is idle at the first question, so no build has paused up to
    // here.
    EXPECT_TRUE(pauses.empty());

    events.clear();
    // Two busy answers give two pauses, and the third question finds the backend idle and ends the
    // wait. The number 1 stands for busy just as true does.
    endpoint->busy = {[] { return Value(true); }, [] { return Value(1); }};
    Meter::buildModel();
    EXPECT_EQ(pauses, (std::vector<long>{5000, 5000}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "isBusy()"), 3);

    events.clear();
    // A build the backend answers with false was not started, so there is nothing to wait for and
    // no model to fetch, even though a target is given.
    endpoint->answers["buildModel"] = false;
    Meter::buildModel(std::nullopt, std::nullopt, std::nullopt, "t.pt");
    EXPECT_EQ(events, (Events{"token", "buildModel('T', 'train.csv', 'val.csv', 'model.pt', 1, False)"}));
}

TEST_F(MeterFacade, OnlyRigorRunEndsItsWaitOnAnInterrupt) {
    // The first question answers busy and the second is interrupted. rigorRun takes that as the
    // end of its wait and still fetches the model as it is then.
    endpoint->busy = {[] { return Value(true); }, []() -> Value { throw quvenor::core::Interrupted{}; }};
    Meter::rigorRun(std::nullopt, std::nullopt, "t.pt");
    EXPECT_EQ(events.back(), "download model.pt -> t.pt");

    events.clear();
    // For buildModel the same interrupt goes on to the caller, and no download follows the
    // interrupted question.
    endpoint->busy = {[]() -> Value { throw quvenor::core::Interrupted{}; }};
    EXPECT_THROW(Meter::buildModel(std::nullopt, std::nullopt, std::nullopt, "t.pt"), quvenor::core::Interrupted);
    EXPECT_EQ(events.back(), "isBusy()");
}

// A connection attempt against scripted login answers. When the script is shorter than the number
// of calls, its last answer repeats, so a single answer is enough for eleven failures.
struct LoginCase {
    const char* name;
    std::function<void()> connect;
    std::vector<std::function<bool()>> script;
    int calls;
    std::vector<long> pauses;
    std::string error;  // empty: success
};

bool answer_false() { return false; }
bool answer_true() { return true; }
bool fail_other() { throw quvenor::core::ValueError("boom"); }
bool fail_auth() { throw quvenor::cloud::AuthenticationError("bad key"); }

// Two separate limits are checked: three false answers, or eleven exceptions. Only an exception is
// followed by a pause.
TEST_F(MeterFacade, LoginLoopsCountFalseAnswersAndFailuresApart) {
    const std::string too_many = "Login failed too many times. Contact Quvenor's support for help.";
    const std::string no_server = "Failed to connect to server. Contact Quvenor's support for help.";
    const auto light = [] { Meter::lightconnect("h", 9000, "me@x"); };
    const auto cloud = [] { Meter::connect("localhost", 8080, true); };
    // Eleven failures have ten gaps between them, and there is no pause after the last.
    const std::vector<long> ten(10, 100);
    // In the mixed case two false answers and one failure make three unsuccessful tries, yet
    // neither limit is reached and the fourth call succeeds. An authentication error ends
    // lightconnect at once with its own message, while connect retries it like any other failure.
    const std::vector<LoginCase> cases = {
        {"three false answers", light, {answer_false}, 3, {}, too_many},
        {"eleven failures", light, {fail_other}, 11, ten, no_server},
        {"eleven failures, cloud", cloud, {fail_other}, 11, ten, no_server},
        {"counts are apart", light, {answer_false, answer_false, fail_other, answer_true}, 4, {100}, ""},
        {"authentication, account", light, {fail_auth}, 1, {}, "bad key"},
        {"authentication, cloud", cloud, {fail_auth}, 11, ten, no_server},
    };
    for (const auto& c : cases) {
        // The fake session outlives each case, so its script and its call count start again here.
        session->logins = std::deque<std::function<bool()>>(c.script.begin(), c.script.end());
        session->login_calls = 0;
        pauses.clear();
        std::string error;
        try {
            c.connect();
        } catch (const quvenor::core::Error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(session->login_calls, c.calls) << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
    }
}

// An interrupt during login becomes a request to exit with -3, which is also stored as the
// critical exit code. A login that itself asks to exit keeps its own status, here 7.
TEST_F(MeterFacade, InterruptedLoginRequestsExitMinusThree) {
    session->logins = {[]() -> bool { throw quvenor::core::Interrupted{}; }};
    try {
        Meter::lightconnect();
        FAIL();
    } catch (const quvenor::core::ExitRequest& request) {
        EXPECT_EQ(request.status, -3);
    }
    EXPECT_EQ(out.str(), "CTRL-C\n");
    EXPECT_EQ(quvenor::runreport::get_critical_exit_code(), Value(-3));

    session->logins = {[]() -> bool { throw quvenor::core::ExitRequest{7}; }};
    try {
        Meter::lightconnect();
        FAIL();
    } catch (const quvenor::core::ExitRequest& request) {
        EXPECT_EQ(request.status, 7);
    }
}

TEST_F(MeterFacade, EndpointCheckRetriesAndPrintsTheBannerOnce) {
    session->logins = {answer_true};
    int attempts = 0;
    endpoint->answers["about"] = "BANNER";
    install_hooks([&](MeterHooks& hooks) {
        // The URL carries the session's host, not the "localhost" passed to connect, and port
        // 9100, while the printed line shows 8080.
        hooks.make_cloud_endpoint = [&](const std::string& url) -> std::shared_ptr<quvenor::client::Endpoint> {
            EXPECT_EQ(url, "https://cloud.example:9100");
            // The counter is raised before the comparison, so attempts 1 to 30 throw and the 31st
            // returns the endpoint, with one pause after each failure.
            if (++attempts < 31) throw quvenor::core::OSError("refused");
            return endpoint;
        };
    });
    session->host = "cloud.example";
    Meter::connect("localhost", 8080, false);
    EXPECT_EQ(attempts, 31);
    EXPECT_EQ(pauses.size(), 30u);
    EXPECT_EQ(out.str(), "BANNER\nConnected to: https://cloud.example:8080\n\n");

    // Starting at -1 adds one more failure: the counter runs from 0 to 30, which is 31 refusals. A
    // 32nd attempt would succeed, so the exception proves that connect stops after 31. The last
    // failure is followed by a pause too.
    attempts = -1;
    pauses.clear();
    EXPECT_THROW(Meter::connect(), quvenor::core::OSError);
    EXPECT_EQ(pauses.size(), 31u);
}

// A stand-in backend that stalls its first answer to the check, and a real Ctrl-C while it stalls:
// that attempt fails like any other, and the second one connects.
TEST_F(MeterFacade, CtrlCDuringTheEndpointCheckIsOneFailedAttempt) {
    // The mutex guards done, which the stalled handler waits for. calls is atomic because the
    // server's threads raise it while the signalling thread reads it.
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::atomic<int> calls{0};
    httplib::Server backend;
    backend.Post("/RPC2", [&](const httplib::Request&, httplib::Response& reply) {
        // The first request is held until the test has finished connecting. Its empty reply comes
        // too late to matter.
        if (calls++ == 0) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return done; });
            return;
        }
        reply.set_content("<?xml version=\"1.0\"?><methodResponse><params><param><value><string>BANNER</string>"
                          "</value></param></params></methodResponse>",
                          "text/xml");
    });
    // Binding on this thread makes the port known before the server loop starts, so the hook below
    // can use it.
    const int port = backend.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { backend.listen_after_bind(); });
    // The handler must be in place before the signal is sent, since the default action of SIGINT
    // ends the process.
    quvenor::core::interrupt::install();
    // Waits until the first request has arrived, so the signal falls into the stalled call and not
    // into the login before it.
    std::thread ctrl_c([&] {
        while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });

    session->logins = {answer_true};
    install_hooks([port](MeterHooks& hooks) {
        // Ignores the URL the facade worked out and goes to the local server over plain HTTP.
        hooks.make_cloud_endpoint = [port](const std::string&) {
            return std::make_shared<quvenor::client::XmlRpcEndpoint>("http://127.0.0.1:" + std::to_string(port));
        };
    });
    std::string failure;
    try {
        Meter::connect("localhost", 8080, false);
    } catch (const quvenor::core::ExitRequest& request) {
        // An exit request would leave the test with its threads still running, so it is noted here
        // and judged after they are joined.
        failure = "exit " + std::to_string(request.status);
    }
    ctrl_c.join();
    {
        const std::lock_guard lock(mutex);
        // Set under the mutex, so the handler cannot check the flag and then miss the wake-up. It
        // has to come before the server is joined, because the server waits for its running
        // handlers.
        done = true;
    }
    released.notify_all();
    backend.stop();
    serving.join();

    // Unlike an interrupt during login, this one must not end in an exit request.
    EXPECT_EQ(failure, "");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(pauses, std::vector<long>{100});
    EXPECT_EQ(out.str(), "BANNER\nConnected to Quvenor cloud.\n\n");
    // The interrupt has been used up by the failed attempt. Left pending, it would stop the next
    // operation that looks at it.
    EXPECT_FALSE(quvenor::core::interrupt::pending());
}

// wipe and terminate answer with a value even when the session fails or is absent, so clean-up
// code can call them at any time. upload has no such answer and throws without a session.
TEST_F(MeterFacade, AccountOperationsNeverFailOnTheSession) {
    EXPECT_EQ(Meter::wipe(), std::optional<bool>(false));  // the fake's wipe fails
    EXPECT_TRUE(Meter::terminate());
    Meter::tovrel.reset();
    EXPECT_EQ(Meter::wipe(), std::optional<bool>(false));
    try {
        Meter::upload("x.csv");
        FAIL();
    } catch (const quvenor::core::Error& e) {
        EXPECT_EQ(e.kind(), "RuntimeError");
        EXPECT_STREQ(e.what(), "no session: no connection operation has run");
    }
    // With no session left, terminate makes one for the host and port given. It is the only event,
    // so the earlier calls created no client.
    EXPECT_TRUE(Meter::terminate("h", 9000));
    EXPECT_EQ(events, (Events{"client h 9000"}));
}

TEST_F(MeterFacade, TemplateStagingAndPasswordChangeGoToTheSession) {
    Meter::prepareTemplates();
    Meter::finishTemplates();
    Meter::chpasswd("h", 9000);  // a session already there is used, not replaced
    EXPECT_EQ(events, (Events{"prepareTemplates", "finishTemplates", "change_passwd"}));
    // chpasswd creates a session when none exists, so "client h 9000" now comes before the change.
    // Staging templates does not, and throws instead.
    Meter::tovrel.reset();
    Meter::chpasswd("h", 9000);
    EXPECT_EQ(events, (Events{"prepareTemplates", "finishTemplates", "change_passwd", "client h 9000", "change_passwd"}));
    Meter::tovrel.reset();
    EXPECT_THROW(Meter::prepareTemplates(), quvenor::core::RuntimeError);
}

TEST_F(MeterFacade, LogoutRemovesBothKeyFilesAndSendsNothing) {
    TempDir home;
    TempDir here;
    // Both places searched for the key, the home folder and the current one, are temporary here,
    // so the test cannot delete the key of whoever runs it.
    ScopedEnv home_env("HOME", home.path().string());
    InFolder in(here.path());
    home.write(".ostrelle.key", "k");
    here.write(".ostrelle.key", "k");
    // The count below expects exactly one message, so those of earlier tests must not be in the
    // report.
    quvenor::runreport::FreshRunReport report;
    Meter::logout();
    EXPECT_FALSE(std::filesystem::exists(home.file(".ostrelle.key")));
    EXPECT_FALSE(std::filesystem::exists(here.file(".ostrelle.key")));
    ASSERT_EQ(quvenor::runreport::messages().size(), 1u);
    EXPECT_EQ(quvenor::runreport::messages()[0].blurb(), "User logged out..");
    // Logging out is purely local: neither the session nor the endpoint is called.
    EXPECT_TRUE(events.empty());
}

}  // namespace
