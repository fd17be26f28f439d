// The service under many slow clients: connections that never send a byte and connections that
// trickle their request hold only themselves, and only for seconds.
#include <gtest/gtest.h>

#include "cloud_harness.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

// Pings of another client beside `idle` connections that never send a byte (not even a TLS
// hello) and `trickling` ones that send a request a byte at a time: each answered within
// `answer_limit` seconds, and the slow clients closed by the service within `close_limit`.
void expect_pings_answered_beside(int idle, int trickling, double answer_limit, double close_limit) {
    quvenor::testing::TempDir dir;
    RunningCloud cloud(dir.file("state"));
    const std::string script =
        "sys.path.insert(0, " +
        core::py::repr_str(quvenor::testing::source_dir() + "/tests/support") + ")\n" +
        "idle, trickling, answer_limit, close_limit = " + std::to_string(idle) + ", " +
        std::to_string(trickling) + ", " + core::py::float_repr(answer_limit) + ", " +
        core::py::float_repr(close_limit) + R"(
import time
from slow_clients import SlowClients
slow = SlowClients(cloud.port, idle=idle, trickling=trickling, context=cloud.context)
pings = []
for _ in range(5):
    started = time.monotonic()
    pings.append((cloud.json('GET', '/ping')[0], time.monotonic() - started < answer_limit))
print('pings', pings)
print('slow clients closed', slow.ended_within(close_limit))
)";
    EXPECT_EQ(cloud.python(script),
              "pings [(200, True), (200, True), (200, True), (200, True), (200, True)]\nslow clients closed True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

TEST(CloudServiceSlowClients, PingsAnswerAtOnceWhileAHundredClientsDawdle) {
    expect_pings_answered_beside(80, 20, 1.0, 12.0);
}

// A connection costs no thread until its request has come.
TEST(CloudServiceSlowClients, PingsAreAnsweredBesideAThousandIdleConnections) {
    expect_pings_answered_beside(1000, 20, 4.0, 30.0);
}

// Requests that arrive together on a kept connection are each answered in turn, and the
// connection then waits for the next.
TEST(CloudServiceSlowClients, KeptConnectionsServeRequestsThatCameTogether) {
    quvenor::testing::TempDir dir;
    RunningCloud cloud(dir.file("state"));
    EXPECT_EQ(cloud.python(R"(
import re, socket
ping = b'GET /v0/ping HTTP/1.1\r\nHost: localhost\r\n\r\n'
with cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                               server_hostname='localhost') as sock:
    def replies(count):
        data = b''
        while data.count(b'\r\n\r\n{}') < count:
            data += sock.recv(65536)
        return [status.decode() for status in re.findall(rb'HTTP/1\.1 [^\r]*', data)]
    sock.sendall(ping * 2)
    print('together', replies(2))
    sock.sendall(ping)
    print('then', replies(1))
)"),
              "together ['HTTP/1.1 200 OK', 'HTTP/1.1 200 OK']\nthen ['HTTP/1.1 200 OK']\n");
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
