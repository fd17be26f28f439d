// The service under many slow clients: connections that never send a byte and connections that
// trickle their request hold only themselves, and only for seconds.
#include <gtest/gtest.h>

#include "cloud_harness.hpp"
#include "core/pytext.hpp"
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

#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
// 800 connections send 60 KiB of a head each and no end of it, from 40 threads at once: what
// their heads hold of the service's memory together stays within the bound of unfinished heads
// (16 MiB), the connections whose heads hold most closed as others come, and another account
// is served beside them.
TEST(CloudServiceSlowClients, UnfinishedHeadsHoldABoundedMemoryInAll) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"bob@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python(R"(
import socket, ssl, time
from concurrent.futures import ThreadPoolExecutor
open_files_to_the_hard_limit()
head = b'GET /v0/ping HTTP/1.1\r\nHost: localhost\r\nX-Long: ' + b'a' * (60 << 10)
opened = []
def long_head(_):
    sock = cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                     server_hostname='localhost')
    sock.sendall(head)
    opened.append(sock)
before = peak_mib(pid)
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u1')
with ThreadPoolExecutor(40) as pool:
    list(pool.map(long_head, range(800)))
held = peak_mib(pid) - before
# Those that the service closed have ended; the others keep their heads until their deadline.
def ended(sock):
    sock.setblocking(False)
    try:
        while sock.recv(1024):
            pass
        return True
    except ssl.SSLWantReadError:
        return False
    except OSError:
        return True
closed = sum(1 for sock in opened if ended(sock))
rounds, failures, longest = bob.stop()
print('memory', sanitized or held < 16 + 800 * 24 // 1024)
# At most 16 MiB / 60 KiB of them are kept at a time.
print('closed', closed > 400)
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out, "memory True\nclosed True\nbob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Uploads that announce 150 MiB and then trickle, more of them than the service has workers, with
// a token that is none and with an account's own: another account's requests are each answered
// at once beside them, its cloud compile ends 0, and the service still serves afterwards. No
// body of a bad token is read on, and the account's bodies in progress fit its folder's limit.
TEST(CloudServiceSlowClients, TricklingUploadsHoldNoWorkerFromTheOthers) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bob\n").out, "u2\n");
    // Where the folders are counted: the bodies in progress are bounded before they are read.
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"}, {},
                       without_loop_devices());
    if (!cloud.counts_folders()) GTEST_SKIP() << "the service mounts a file system for each user here";
    quvenor::testing::TempDir box;
    box.write("f.csv", "A,B,T\n1,2,x\n2,1,y\n3,4,x\n4,3,y\n5,6,x\n6,5,y\n7,8,x\n8,7,y\n");
    const std::string script =
        "sys.path.insert(0, " +
        core::py::repr_str(quvenor::testing::source_dir() + "/tests/support") + ")\n" +
        "testhost, box = " + core::py::repr_str(quvenor::testing::build_dir() + "/quvenor-testhost") +
        ", " +
        core::py::repr_str(box.path().string()) + R"(
import json, os, subprocess, time, zlib
from slow_clients import SlowUploads
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
uploads = SlowUploads(cloud.port, cloud.context, 'u1', ['not-a-token', ada], 70)
time.sleep(3)
cloud.timeout = 10
def answered(name, call):
    started = time.monotonic()
    try:
        status = call()[0]
    except OSError as e:
        status = type(e).__name__
    print(name, status, time.monotonic() - started < 2.0)
answered('login', lambda: cloud.email_login('bob@example.org', md5('bob')))
bob = cloud.email_login('bob@example.org', md5('bob'))[1]['token']
answered('ping', lambda: cloud.json('GET', '/ping'))
answered('upload', lambda: cloud.upload('u2', bob, 'small.csv', b'1,2\n'))
answered('crc32', lambda: cloud.user('u2', bob, 'crc32', {'file': 'small.csv'}))
try:
    print('compile', *cloud_compile(cloud, testhost, box, 'bob@example.org', 'bob'))
except subprocess.TimeoutExpired:
    print('compile timed out')
ended = uploads.stop()
print('bad token read on', ended['not-a-token'].get('sending', 0))
print('own bodies in progress fit the limit', ended[ada].get('sending', 0) * 150 <= 1024)
cloud.timeout = 60
print('then', cloud.json('GET', '/ping')[0], cloud.upload('u1', ada, 'after', b'x')[0])
with open(os.path.join(cloud.statedir, 'requests.log')) as log:
    print('every line parses', all(json.loads(line) for line in log))
)";
    EXPECT_EQ(cloud.python(script),
              "login 200 True\nping 200 True\nupload 200 True\ncrc32 200 True\ncompile 0 True\n"
              "bad token read on 0\nown bodies in progress fit the limit True\nthen 200 200\nevery line parses True\n");
    EXPECT_EQ(cloud.stop(), 0);
}
#endif

}  // namespace
}  // namespace quvenor::cloudservice::testing
