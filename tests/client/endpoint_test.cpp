/*
 * Checks how arguments and faults are turned to and from XML-RPC, and how the endpoints report
 * failures: the in-process one, the one reached by URL and the one bound to a cloud service. No
 * server is started; the tests count on port 1 of the loopback address refusing the connection.
 * Failures are reduced to one "kind: message" text, so that a single comparison covers both parts.
 */
#include <gtest/gtest.h>

#include <regex>

#include "client/local/in_process_endpoint.hpp"
#include "client/service_bound_endpoint.hpp"
#include "client/xmlrpc_endpoint.hpp"
#include "client/xmlrpc_values.hpp"
#include "core/errors.hpp"

namespace {

using quvenor::client::call_xml;
using quvenor::client::response_value;
using quvenor::core::Value;

// Gives an empty text when nothing is thrown, which matches no expected failure; an exception that
// is not a core::Error passes through to the test.
std::string kind_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const quvenor::core::Error& e) {
        return e.kind() + ": " + e.what();
    }
    return "";
}

// The transport's text of a refused connection names how long the attempt took, which differs
// from one attempt to the next.
std::string without_times(const std::string& text) {
    return std::regex_replace(text, std::regex(R"(after \d+ ms)"), "after N ms");
}

TEST(MeterEndpoint, MarshalsTheStandardTypesOnly) {
    // 10 and "10" differ only in type, so each must keep its own tag, and true must not go out as
    // an integer.
    const std::string xml = call_xml("m", {Value(10), Value("10"), Value(true), Value(0.5), Value::list({Value(1)})});
    EXPECT_NE(xml.find("<i4>10</i4>"), std::string::npos);
    EXPECT_NE(xml.find("<string>10</string>"), std::string::npos);
    EXPECT_NE(xml.find("<boolean>1</boolean>"), std::string::npos);
    // 1 << 31 is 2147483648, one more than the largest signed 32-bit integer, which is the limit
    // of an XML-RPC int.
    EXPECT_EQ(kind_of([] { call_xml("m", {Value(std::int64_t{1} << 31)}); }), "TypeError: int exceeds XML-RPC limits");
    EXPECT_EQ(kind_of([] { call_xml("m", {Value()}); }), "TypeError: cannot marshal NoneType objects");
    const std::string fault =
        "<?xml version=\"1.0\"?><methodResponse><fault><value><struct>"
        "<member><name>faultCode</name><value><int>4</int></value></member>"
        "<member><name>faultString</name><value><string>no</string></value></member>"
        "</struct></value></fault></methodResponse>";
    try {
        // A fault has to throw; if it came back as a value, FAIL would be reached.
        response_value(fault);
        FAIL();
    } catch (const quvenor::client::Fault& f) {
        EXPECT_EQ(f.kind(), "Fault");
        EXPECT_EQ(f.code(), 4);
        EXPECT_STREQ(f.what(), "no");
    }
}

TEST(MeterEndpoint, InProcessCallsTheBackendByName) {
    quvenor::client::InProcessEndpoint endpoint;
    EXPECT_EQ(endpoint.call("version", {}), Value(0.991));
    EXPECT_TRUE(endpoint.call("about", {}).is_str());
    EXPECT_FALSE(endpoint.call("isBusy", {}).truthy());
    EXPECT_EQ(kind_of([&] { endpoint.call("measuredBalance", {Value("t")}); }),
              "Exception: method \"measuredBalance\" is not supported");
    // Only the kind is compared, "TypeError:" being 10 characters long; the wording after it is
    // left open.
    EXPECT_EQ(kind_of([&] { endpoint.call("capacity", {}); }).substr(0, 10), "TypeError:");
}

TEST(MeterEndpoint, CloudEndpointReportsARefusedConnection) {
    quvenor::client::XmlRpcEndpoint endpoint("https://127.0.0.1:1");
    EXPECT_EQ(kind_of([&] { endpoint.call("about", {}); }).substr(0, 16), "ConnectionError:");
}

// A backend that cannot be reached while its service does not answer either has gone with the
// service, and the failure says so; while the service answers, the backend's own failure stands.
TEST(MeterEndpoint, ABackendGoneWithItsServiceNamesTheServicesEnd) {
    for (const bool service_answers : {true, false}) {
        auto backend = std::make_shared<quvenor::client::XmlRpcEndpoint>("https://127.0.0.1:1");
        // The first function tells whether the service answers, the second why it stopped the
        // backend; the empty optional stands for no cause given.
        quvenor::client::ServiceBoundEndpoint endpoint(backend, "https://localhost:8080",
                                                       [service_answers] { return service_answers; },
                                                       [] { return std::optional<std::string>(); });
        const std::string failure = without_times(kind_of([&] { endpoint.call("about", {}); }));
        // The same call made straight to the backend gives the text that the bound endpoint must
        // pass on unchanged or wrap.
        const std::string own = without_times(kind_of([&] { backend->call("about", {}); }));
        if (service_answers) {
            EXPECT_EQ(failure, own);
        } else {
            // The kind opens the new message once, so it is cut from the backend's text inside the
            // brackets.
            EXPECT_EQ(failure, "ConnectionError: the cloud service https://localhost:8080 has ended, and the backend of "
                               "this run with it (" + own.substr(std::string("ConnectionError: ").size()) + ")");
        }
    }
}

// A backend that the service stopped for a cause: the failure names the cause as the service tells it.
TEST(MeterEndpoint, ABackendStoppedByItsServiceNamesTheCause) {
    auto backend = std::make_shared<quvenor::client::XmlRpcEndpoint>("https://127.0.0.1:1");
    const std::string cause =
        "stopped the backend of u1 and its job: its folder holds more than its limit of 200 MiB; remove files from it first";
    // The service answers here, yet its cause takes the place of the backend's own connection
    // failure.
    quvenor::client::ServiceBoundEndpoint endpoint(backend, "https://localhost:8080", [] { return true; },
                                                   [&cause] { return std::optional<std::string>(cause); });
    EXPECT_EQ(kind_of([&] { endpoint.call("about", {}); }),
              "ConnectionError: the cloud service https://localhost:8080 " + cause);
}

}  // namespace
