// What one account's uploads can take from the others: the disk above the service's reserve, the
// room of her folder, the places of bodies in progress, the service's time. Each attack runs
// beside another account that is served meanwhile (a login, an upload, its download and its
// crc32 every 0.2 s), and what it took is judged on the machine and by what that account got.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cloud_harness.hpp"
#include "cloudservice/demo_account.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

const std::string kSlowUploads =
    "sys.path.insert(0, " + core::py::repr_str(quvenor::testing::source_dir() + "/tests/support") +
    ")\nfrom slow_clients import SlowUploads\nimport time\n";

// Bodies that trickle hold their spool files: those of one account fit what is left of her
// folder, and those of all accounts the disk above the reserve, counted before a byte is read.
#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
TEST(CloudServiceUploads, BodiesInProgressFitTheFolderAndTheDiskAboveTheReserve) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    const auto launcher =
        on_a_tmpfs_of_its_own(state, "160m", {"ada@example.org", "bob@example.org", "cy@example.org", "dan@example.org"});
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    RunningCloud cloud(state,
                       {"-backend", quvenor::testing::build_dir() + "/ostrelle-server", "-foldersize", "64",
                        "-reserve", "48"},
                       {}, launcher);
    quvenor::testing::TempDir box;
    box.write("f.csv", "A,B,T\n1,2,x\n2,1,y\n3,4,x\n4,3,y\n5,6,x\n6,5,y\n7,8,x\n8,7,y\n");
    const std::string out = python_of(cloud, kSlowUploads + "testhost, box = " +
                                                 core::py::repr_str(quvenor::testing::build_dir() + "/quvenor-testhost") +
                                                 ", " + core::py::repr_str(box.path().string()) + R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
cy = cloud.email_login('cy@example.org', md5('cy'))[1]['token']
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
print('held', cloud.upload('u1', ada, 'held', b'x' * (44 << 20))[0])
# Her one body in progress may replace a file; beside it, a second must fit what is left.
first = SlowUploads(cloud.port, cloud.context, 'u1', [ada], 1, length=12 << 20, first=11 << 20)
time.sleep(1)
print('second', probe_upload(cloud, 'u1', ada, 12 << 20))
# Cy's bodies announce 20 MiB each and send 19 at once: her share of what is left above the
# reserve beside Ada's body, half of it, takes one.
cys = SlowUploads(cloud.port, cloud.context, 'u3', [cy], 8, length=20 << 20, first=19 << 20)
time.sleep(4)
free = os.statvfs(cloud.statedir)
print('free above the reserve', free.f_bavail * free.f_frsize >= (48 << 20))
print('another of cy', probe_upload(cloud, 'u3', cy, 20 << 20))
# Dan compiles on the cloud road meanwhile (a run of Bob's would wipe what Bob's rounds upload).
print('dan compiles', *cloud_compile(cloud, testhost, box, 'dan@example.org', 'dan'))
print('cy', sorted(cys.stop()[cy].items()), 'ada', sorted(first.stop()[ada].items()))
rounds, failures, longest = bob.stop()
print('bob', rounds > 5, failures, longest < 2.0)
print('then', probe_upload(cloud, 'u3', cy, 20 << 20, wait=2))
)");
    EXPECT_EQ(out,
              "held 200\n"
              "second (500, {'error': \"the file could not be stored: the user's folder would be larger than its "
              "limit of 64 MiB; remove files from it first (uploads in progress counted)\"})\n"
              "free above the reserve True\n"
              "another of cy (500, {'error': \"the file could not be stored: the service's file system is nearly "
              "full; it keeps 48 MiB free for itself and the other users\"})\n"
              "dan compiles 0 True\n"
              "cy [('refused', 7), ('sending', 1)] ada [('sending', 1)]\n"
              "bob True [] True\n"
              "then None\n");
    EXPECT_EQ(cloud.stop(), 0);
}
#endif

// An account's eight bodies in progress are taken, the ninth waits for a place.
TEST(CloudServiceUploads, AnAccountsNinthBodyInProgressIsRefusedUntilOneEnds) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python(kSlowUploads + R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
eight = SlowUploads(cloud.port, cloud.context, 'u1', [ada], 8, length=8 << 20, first=2 << 20)
time.sleep(2)
print('ninth', probe_upload(cloud, 'u1', ada, 8 << 20))
print('eight', eight.stop()[ada])
time.sleep(1)
print('then', probe_upload(cloud, 'u1', ada, 8 << 20, wait=2))
)");
    EXPECT_EQ(out,
              "ninth (503, {'error': 'the account has 8 uploads in progress; send this one when one of them has "
              "ended'})\n"
              "eight {'sending': 8}\n"
              "then None\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Lengths past the longest body the service takes (4 GiB), with her token and without one: each is
// refused 413 at its head, before a worker or the spool sees a byte of it, and logged; the other
// account is served beside them.
TEST(CloudServiceUploads, ALengthPastTheLongestBodyIsRefusedAtItsHead) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org", "bob@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python(R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
for length in [(4 << 30) + 1, 1 << 40, (1 << 64) - 1]:
    print(length, probe_upload(cloud, 'u1', ada, length), probe_upload(cloud, 'u1', 'no token', length))
print('spooled', os.listdir(os.path.join(cloud.statedir, 'uploads')))
rounds, failures, longest = bob.stop()
print('bob', rounds > 0, failures, longest < 2.0)
with open(os.path.join(cloud.statedir, 'requests.log')) as log:
    print('logged', sum(1 for line in log if json.loads(line)['status'] == 413))
)");
    std::string expected;
    for (const char* length : {"4294967297", "1099511627776", "18446744073709551615"})
        expected += std::string(length) + " (413, {'error': \"the request's body is too large\"}) (413, {'error': "
                                          "\"the request's body is too large\"})\n";
    EXPECT_EQ(out, expected + "spooled []\nbob True [] True\nlogged 6\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Anyone may log in to the default account, whose password is published, and send eight bodies
// that never end: they take the places of that session alone. Another session of the account
// still uploads, a run of the default account compiles on the cloud road beside them, and
// another account is served meanwhile.
#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
TEST(CloudServiceUploads, OneSessionOfTheDefaultAccountHoldsOnlyItsOwnPlaces) {
    const auto demo = demo_account();
    if (!demo) GTEST_SKIP() << "the build names no default account";
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"bob@example.org"});
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    quvenor::testing::TempDir box;
    box.write("f.csv", "A,B,T\n1,2,x\n2,1,y\n3,4,x\n4,3,y\n5,6,x\n6,5,y\n7,8,x\n8,7,y\n");
    const std::string out = cloud.python(
        kSlowUploads + "pid, email, digest, testhost, box = " + std::to_string(cloud.pid()) + ", " +
        core::py::repr_str(demo->email) + ", " + core::py::repr_str(demo->digest) + ", " +
        core::py::repr_str(quvenor::testing::build_dir() + "/quvenor-testhost") + ", " +
        core::py::repr_str(box.path().string()) + R"(
def spooled():
    """The bodies that the service spools: its files of no name where it receives uploads."""
    return spool_files(pid, *upload_folders(cloud))
status, login = cloud.email_login(email, digest)
demo, holder = login['userid'], login['token']
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u1')
held = SlowUploads(cloud.port, cloud.context, demo, [holder], 8, length=8 << 20, first=2 << 20)
until = time.monotonic() + 60
while spooled() < 8 and time.monotonic() < until:
    time.sleep(0.05)
print('ninth', probe_upload(cloud, demo, holder, 8 << 20))
other = cloud.email_login(email, digest)[1]['token']
print('another session', probe_upload(cloud, demo, other, 8 << 20, wait=2), cloud.upload(demo, other, 'f', b'x' * 1000)[0])
print('default account compiles', *cloud_compile(cloud, testhost, box))
print('held', held.stop()[holder])
rounds, failures, longest = bob.stop()
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out,
              "ninth (503, {'error': 'this session of the account has 8 uploads in progress; send this one when one "
              "of them has ended'})\n"
              "another session None 200\n"
              "default account compiles 0 True\n"
              "held {'sending': 8}\n"
              "bob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}
#endif

// Twenty sessions of the default account, eight bodies of 1 MiB each that stop short of their end:
// what the bodies read into memory hold together stays within their bound (64 MiB), the
// connections whose bodies hold most closed as others come, and another account is served.
TEST(CloudServiceUploads, BodiesReadIntoMemoryHoldABoundedMemoryInAll) {
    const auto demo = demo_account();
    if (!demo) GTEST_SKIP() << "the build names no default account";
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"bob@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python("email, digest = " + core::py::repr_str(demo->email) + ", " +
                                         core::py::repr_str(demo->digest) + R"(
import socket, ssl, time
from concurrent.futures import ThreadPoolExecutor
open_files_to_the_hard_limit()
logins = [cloud.email_login(email, digest)[1] for _ in range(20)]
opened, cut = [], []
def short_body(login):
    sock = cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                     server_hostname='localhost')
    try:
        sock.sendall(('POST /v0/users/%s/upload HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\n'
                      'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n'
                      % (login['userid'], login['token'], 1 << 20)).encode())
        sock.sendall(b'--b\r\nContent-Disposition: form-data; name="file"; filename="f"\r\n\r\n' +
                     b'x' * (1000 << 10))
        opened.append(sock)
    except OSError:
        cut.append(sock)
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
before = peak_mib(pid)
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u1')
with ThreadPoolExecutor(16) as pool:
    list(pool.map(short_body, logins * 8))
held = peak_mib(pid) - before
# The service closes the bodies past its bound as it reads them, which a slow (sanitized, loaded)
# service does later: wait for what it owes, for a minute at most.
deadline = time.monotonic() + 60
while True:
    closed = len(cut) + sum(1 for sock in opened if ended(sock))
    if closed >= 160 - 64 - 8 or time.monotonic() > deadline:
        break
    time.sleep(0.2)
rounds, failures, longest = bob.stop()
print('memory', sanitized or held < 64 + 16)
# At most 64 of them are kept at a time.
print('closed', closed >= 160 - 64 - 8)
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out, "memory True\nclosed True\nbob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Every way an upload's request ends gives its place back by the time its client can tell that it
// has ended: a reply to a whole upload or to one refused after its head was taken, on a connection
// kept for the next request; a spooled upload answered; bodies, read whole or spooled, whose
// client went away (once the service has closed their connections). Then all eight places are
// hers again, while the kept connections stay open; nothing here waits for a time to pass.
TEST(CloudServiceUploads, AnUploadsPlaceIsFreeOnceItsRequestHasEnded) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python(kSlowUploads + R"(
import socket
from slow_clients import answered
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
def spooled():
    return spool_files(pid, *upload_folders(cloud))
def connect():
    return cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                     server_hostname='localhost')
def head(length, close=False):
    return ('POST /v0/users/u1/upload HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\n%s'
            'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n'
            % (ada, 'Connection: close\r\n' if close else '', length)).encode()
def form(content, name='file'):
    return (b'--b\r\nContent-Disposition: form-data; name="%s"; filename="f"\r\n\r\n' % name.encode() + content +
            b'\r\n--b--\r\n')
def reply(sock):
    """The status of the one reply on `sock`, read to its end."""
    got = b''
    while b'\r\n\r\n' not in got:
        got += sock.recv(65536)
    top, rest = got.split(b'\r\n\r\n', 1)
    length = int([line for line in top.split(b'\r\n') if line.lower().startswith(b'content-length:')][0].split(b':')[1])
    while len(rest) < length:
        rest += sock.recv(65536)
    return int(top.split(b' ')[1])
def ended(sock):
    """Goes away mid-body and waits until the service has closed the connection."""
    raw = socket.socket(fileno=os.dup(sock.fileno()))
    sock.close()
    raw.shutdown(socket.SHUT_WR)
    raw.settimeout(60)
    while raw.recv(65536):
        pass
    raw.close()
    return 'closed'
kept = [connect(), connect()]
small = form(b'x' * 1000)
for sock, body in zip(kept, [small, form(b'x' * 1000, 'other')]):
    sock.sendall(head(len(body)) + body)
print('kept', [reply(sock) for sock in kept])
whole, long = connect(), connect()
whole.sendall(head(512 << 10) + form(b'')[:-10] + b'x' * (100 << 10))
long.sendall(head(8 << 20) + b'x' * (2 << 20))
until = time.monotonic() + 60
while spooled() < 1 and time.monotonic() < until:
    time.sleep(0.01)
print('gone', ended(whole), ended(long))
stored = connect()
body = form(b'y' * (3 << 20))
stored.sendall(head(len(body), close=True) + body)
print('answered', reply(stored))
stored.close()
# Eight spooled bodies at once: all of them taken, none refused.
held = [connect() for _ in range(8)]
for sock in held:
    sock.sendall(head(8 << 20) + b'x' * (2 << 20))
until = time.monotonic() + 60
while spooled() < 8 and not any(answered(sock) for sock in held) and time.monotonic() < until:
    time.sleep(0.01)
print('taken', spooled(), 'kept open', not any(answered(sock) for sock in kept))
for sock in held + kept:
    sock.close()
)");
    EXPECT_EQ(out, "kept [200, 400]\ngone closed closed\nanswered 200\ntaken 8 kept open True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Her folder holds 50,000 files, and she uploads again and again: each upload's room is known
// without a walk of her folder, so her 300 uploads take about as long as the same into an empty
// folder (a walk of each would take some 20 times as long here), and the other account is served
// beside them.
TEST(CloudServiceUploads, UploadsIntoAFolderOfManyFilesWalkItOnce) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org", "bob@example.org", "cy@example.org"});
    const std::filesystem::path many = state + "/users/u1/many";
    std::filesystem::create_directories(many);
    for (int i = 0; i < 50000; ++i) std::ofstream(many / std::to_string(i));
    RunningCloud cloud(state, {"-foldersize", "1024"});
    const std::string out = cloud.python(R"(
import time
def uploads(userid, token):
    started = time.monotonic()
    statuses = set(cloud.upload(userid, token, 'loop', b'x' * 1000)[0] for _ in range(300))
    return statuses, time.monotonic() - started
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
cy = cloud.email_login('cy@example.org', md5('cy'))[1]['token']
print('first', cloud.upload('u1', ada, 'loop', b'x')[0])
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
into_many, took = uploads('u1', ada)
into_empty, baseline = uploads('u3', cy)
print('300 uploads', into_many, into_empty, took < 3 * baseline + 2.0)
rounds, failures, longest = bob.stop()
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out, "first 200\n300 uploads {200} {200} True\nbob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// Clients without an account send 1 MiB bodies, slowly, to a route that takes none, 400 at a time:
// each is refused at its head, and the service's memory does not hold their bodies.
TEST(CloudServiceUploads, BodiesThatNoRouteTakesAreRefusedBeforeTheyAreRead) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"bob@example.org"});
    RunningCloud cloud(state);
    const std::string out = cloud.python(R"(
import select, socket, threading, time
open_files_to_the_hard_limit()
replies = []
def flood():
    try:
        with cloud.context.wrap_socket(socket.create_connection(('localhost', cloud.port), timeout=30),
                                       server_hostname='localhost') as sock:
            sock.sendall(b'GET /v0/ping HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048576\r\n\r\n')
            for _ in range(16):
                sock.sendall(b'x' * (64 << 10))
                if select.select([sock], [], [], 0.1)[0]:
                    break
            replies.append(sock.recv(12))
    except OSError:
        replies.append(b'closed')
before = peak_mib(pid)
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u1')
threads = [threading.Thread(target=flood) for _ in range(400)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
rounds, failures, longest = bob.stop()
print('replies', set(replies) <= {b'HTTP/1.1 413', b'closed'}, b'HTTP/1.1 413' in replies)
# AddressSanitizer holds what is freed in its quarantine: the peak tells nothing there.
print('memory', sanitized or peak_mib(pid) - before < 100)
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out, "replies True True\nmemory True\nbob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
