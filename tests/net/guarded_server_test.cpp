// What a GuardedServer's head check reserves for a request's body is let go of before the reply
// goes out: a client that has its reply, on a connection kept for its next request, finds the
// reservation gone. The reply itself tells, as its content is made while it is written.
#include "net/guarded_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/python_oracle.hpp"

namespace quvenor::net {
namespace {

TEST(GuardedServer, AHeadChecksHoldIsLetGoOfBeforeTheReplyGoesOut) {
    std::atomic<int> holds{0};
    Limits limits;
    limits.requests_per_connection = 5;
    GuardedServer server(TlsContext(nullptr), limits);
    server.set_head_check({.check =
                               [&holds](const RequestHead&) {
                                   ++holds;
                                   return HeadVerdict{.status = 0,
                                                      .content_type = "",
                                                      .body = "",
                                                      .hold = std::shared_ptr<const void>(
                                                          nullptr, [&holds](const void*) { --holds; }),
                                                      .spooled = nullptr,
                                                      .spool_folder = "",
                                                      .spool_full = ""};
                               },
                           .spool_folder = "/tmp"});
    server.Post("/up", [&holds](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1, "text/plain", [&holds](std::size_t, std::size_t, httplib::DataSink& sink) {
            const std::string held = std::to_string(holds.load());
            return sink.write(held.data(), held.size());
        });
    });
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&server] { server.listen_after_bind(); });
    // Bodies read whole, of a few bytes and of a mebibyte, on one kept connection.
    const std::string out = quvenor::testing::python("import http.client\nport = " + std::to_string(port) + R"(
connection = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
for size in (5, 1 << 20, 5):
    connection.request('POST', '/up', body=b'x' * size)
    reply = connection.getresponse()
    print(reply.status, reply.read().decode(), reply.getheader('Connection'))
)");
    server.stop();
    serving.join();
    EXPECT_EQ(out, "200 0 None\n200 0 None\n200 0 None\n");
    EXPECT_EQ(holds.load(), 0);
}

}  // namespace
}  // namespace quvenor::net
