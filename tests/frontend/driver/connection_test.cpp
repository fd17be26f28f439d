// The cloud road of the connection step against the facade's fakes: the version window with its
// texts and its questions to the backend, a failing connection, and the account commands.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/facade_fakes.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/run_report.hpp"

namespace quvenor::frontend::driver {
namespace {

using testing::Events;

class DriverSpineConnection : public testing::FacadeFixture {
protected:
    // Sets up a run that takes the cloud road: remote use is possible, runlocalonly is off and an
    // ordinary table is the input, so connect_backend goes as far as the version check unless a
    // test changes something.
    DriverSpineConnection() : run_(platform_) {
        platform_.canRemote = [] { return true; };
        run_.group<options::TableOptions>().input = {"t.csv"};
        run_.group<options::ServiceOptions>().server = "localhost";
        run_.group<options::ServiceOptions>().runlocalonly = false;
        run_.group<options::ReportOptions>().quiet = true;
    }

    void SetUp() override {
        FacadeFixture::SetUp();
        // Put in after the base's set-up, which therefore cannot overwrite it: the one login
        // answers true.
        session->logins = {[] { return true; }};
    }

    // The status that ended the step, -1 when it returned.
    int connect() {
        // A return is reported as -1 because 0 is a real exit status here: the terminate command
        // ends with it.
        try {
            connect_backend(run_);
            return -1;
        } catch (const core::ExitRequest& request) {
            return request.status;
        }
    }

    // Compares whole event strings, so "version()" counts just the calls recorded in exactly that
    // form.
    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }

    // The criticals as "level text".
    static std::vector<std::string> criticals() {
        std::vector<std::string> lines;
        for (const auto& m : runreport::messages()) {
            if (m.mtype() == "CRITICAL") lines.push_back(std::to_string(m.level()) + " " + m.blurb());
        }
        return lines;
    }

    // platform_ must stay declared before run_: members are built in this order, and run_ is built
    // from platform_.
    runreport::FreshRunReport report_;
    Platform platform_;
    DriverRun run_;
};

TEST_F(DriverSpineConnection, VersionWindowAcceptsBothEndsAndAsksAgainForEveryTestAndText) {
    // The accepted versions run from 0.991 to 1.0, and the upper end is tested first. Each test
    // and each error text asks the backend anew: 1.001 fails the first test and is asked for once
    // more for the text, 2 calls; 0.99 passes the first, fails the second and is asked for again,
    // 3 calls.
    struct Case {
        core::Value version;
        int status;
        long calls;
        const char* critical;
    } cases[] = {
        {core::Value(1.0), -1, 2, nullptr},
        {core::Value(0.991), -1, 2, nullptr},
        {core::Value(1.001), 43, 2, "43 Error: Server version conflict. Please update quvenor to 1.001"},
        {core::Value(0.99), 44, 3,
         "44 Error: Connecting to an outdated server version. 0.99 Please contact Quvenor's support for help."},
    };
    for (const auto& c : cases) {
        const runreport::FreshRunReport fresh;
        // The events pile up across passes, so they are cleared to count the calls of one version
        // alone.
        events.clear();
        endpoint->answers["version"] = c.version;
        EXPECT_EQ(connect(), c.status) << core::py::repr(c.version);
        EXPECT_EQ(count("version()"), c.calls) << core::py::repr(c.version);
        EXPECT_EQ(criticals(), c.critical ? std::vector<std::string>{c.critical} : std::vector<std::string>{})
            << core::py::repr(c.version);
    }
}

TEST_F(DriverSpineConnection, FailingConnectionEndsWith42NamingServerAndPort) {
    run_.group<options::ServiceOptions>().server = "cloud.example";
    run_.group<options::ServiceOptions>().port = 9001;
    install_hooks([](client::MeterHooks& hooks) {
        // The failure comes while the endpoint is being made, so there is no backend to ask and
        // the version count below stays 0. The step records a warning before the critical that
        // names server and port.
        hooks.make_cloud_endpoint = [](const std::string&) -> std::shared_ptr<client::Endpoint> {
            throw core::OSError("refused");
        };
    });
    EXPECT_EQ(connect(), 42);
    EXPECT_EQ(criticals(), std::vector<std::string>{"42 Error: Unable to connect to cloud service https://cloud.example:9001"});
    ASSERT_FALSE(runreport::messages().empty());
    EXPECT_EQ(runreport::messages()[0].mtype(), "WARNING");
    EXPECT_EQ(count("version()"), 0);
}

TEST_F(DriverSpineConnection, CloudAccountCommands) {
    // The fake session confirms every stop, and its delete request fails (the facade answers false).
    struct Case {
        // An account command stands where the input table would. WIPE in capitals is recognised as
        // well, and its error text names it in lower case.
        const char* word;
        int status;
        std::vector<std::string> criticals;
    } cases[] = {
        {"terminate", 0, {}},
        {"WIPE", 41, {"41 Error: Cannot run wipe. Try again."}},
    };
    for (const auto& c : cases) {
        const runreport::FreshRunReport fresh;
        events.clear();
        run_.group<options::TableOptions>().input = {c.word};
        EXPECT_EQ(connect(), c.status) << c.word;
        EXPECT_EQ(criticals(), c.criticals) << c.word;
        // The commands end the step without the version check, so an account can be managed
        // whatever version the server reports.
        EXPECT_EQ(count("version()"), 0) << c.word;
    }
}

}  // namespace
}  // namespace quvenor::frontend::driver
