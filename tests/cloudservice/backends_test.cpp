// The per-user backends that the service starts, with Python's xmlrpc.client as their client: a
// stand-in backend that records how it was started, and the real backend server where the build
// has it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "cloud_harness.hpp"
#include "cloudservice/accounts.hpp"
#include "core/files.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

const std::string kClosed = R"(
import socket
def closed(port):
    try:
        socket.create_connection(('127.0.0.1', port)).close()
        return False
    except ConnectionRefusedError:
        return True
)";

// The script runs with `ada` and `bob`, each (userid, token), closed(port) and starts(userid),
// the records of the user's backend starts.
const std::string kPrelude = kClosed + R"(
import json, os, signal, time
ada = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
bob = ('u2', cloud.email_login('bob@example.org', md5('bob'))[1]['token'])
def starts(userid):
    with open(os.path.join(cloud.statedir, 'logs', 'backend-%s.out' % userid)) as out:
        return [json.loads(line) for line in out]
# The process id of the sandbox that runs the user's backend, as the service sees it.
def sandbox(userid):
    with open(os.path.join(cloud.statedir, 'backends.pid')) as record:
        for pid in map(int, record.read().split()):
            with open('/proc/%d/cmdline' % pid, 'rb') as cmdline:
                if os.path.join(cloud.statedir, 'users', userid).encode() in cmdline.read().split(b'\0'):
                    return pid
)";

void add_users(const std::string& state) {
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bob\n").out, "u2\n");
}

TEST(CloudServiceBackends, StartReuseTerminateAndRestart) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state);
    const std::string out = cloud.python(kPrelude + R"(
status, reply = cloud.user(*ada, 'startrpc')
port = reply['rpcport']
print('start', status, sorted(reply), cloud.backend(port).about())
print('again', cloud.user(*ada, 'startrpc') == (200, {'rpcport': port}))
first = starts('u1')[0]
print('argv', first['argv'] == ['-local', '-port', str(port), '-usersdir', os.path.join(cloud.statedir, 'users'),
                                '-pemdir', os.path.join(cloud.statedir, 'pem', 'backend'), '-logdir', os.path.join(cloud.statedir, 'logs')])
print('userdb', first['userdb'] == os.path.join(cloud.statedir, 'userdb', 'u1', 'users.csv'), 'stdin', first['stdin'])
cloud.upload(*ada, 'f.csv', b'1,2\n')
print('files', cloud.backend(port).files(ada[1]))
bob_port = cloud.user(*bob, 'startrpc')[1]['rpcport']
print('bob', bob_port != port, cloud.backend(bob_port).files(bob[1]))
print('terminate', *cloud.user(*ada, 'terminate'), closed(port), 'bob runs', not closed(bob_port))
print('terminate again', *cloud.user(*ada, 'terminate'))
status, reply = cloud.user(*ada, 'startrpc')
print('restart', status, cloud.backend(reply['rpcport']).about(), len(starts('u1')))
os.kill(sandbox('u1'), signal.SIGKILL)
time.sleep(0.2)
status, reply = cloud.user(*ada, 'startrpc')
print('after a crash', status, cloud.backend(reply['rpcport']).about(), len(starts('u1')))
print(json.dumps([reply['rpcport'], bob_port]))
)");
    const std::string golden =
        "start 200 ['rpcport'] fake backend\n"
        "again True\n"
        "argv True\n"
        "userdb True stdin /dev/null\n"
        "files ['f.csv']\n"
        "bob True []\n"
        "terminate 200 {} True bob runs True\n"
        "terminate again 400 {'error': 'no backend runs'}\n"
        "restart 200 fake backend 2\n"
        "after a crash 200 fake backend 3\n";
    ASSERT_EQ(out.substr(0, golden.size()), golden);
    const std::string ports = out.substr(golden.size());
    // The end of the service ends every backend.
    EXPECT_EQ(cloud.stop(), 0);
    EXPECT_EQ(quvenor::testing::python(kClosed + "import json, sys\nprint(all(closed(p) for p in json.loads(sys.stdin.read())))",
                                       ports),
              "True\n");
}

// Two runs of one account, each with the session of its own login (both logins made with the
// token of one key file): the backend serves one of them until its terminate, and tells the other
// to wait (529) once its start has waited the -hold time; the run that holds it gets it back when
// it asks again, and a late terminate of a
// run whose backend was stopped leaves the next run's backend alone.
TEST(CloudServiceBackends, OneRunOfAnAccountAtATime) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-hold", "1"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
key = json.loads(cloud.email_login('ada@example.org', md5('ada'))[1]['key'])
def key_login():
    return cloud.json('GET', '/login', headers={'activity': 'token_login', 'Token': key['token']})[1]['token']
first, second = ('u1', key_login()), ('u1', key_login())
print('two sessions', first[1] != second[1] != ada[1] != key['token'])
status, reply = cloud.user(*first, 'startrpc')
port = reply['rpcport']
print('first', status)
print('second waits', *cloud.user(*second, 'startrpc'))
print('first again', cloud.user(*first, 'startrpc') == (200, {'rpcport': port}))
print('bob meanwhile', cloud.user(*bob, 'startrpc')[0])
print('second still waits', cloud.user(*second, 'startrpc')[0], 'its files', cloud.user(*second, 'crc32', {'file': 'x'})[0])
print('first ends', cloud.user(*first, 'terminate')[0], closed(port))
status, reply = cloud.user(*second, 'startrpc')
print('second', status)
print('late terminate of the first', *cloud.user(*first, 'terminate'), not closed(reply['rpcport']))
# A session that held none, as a TERMINATE command's, stops whatever runs.
print('terminate of a new session', cloud.user(*ada, 'terminate')[0], closed(reply['rpcport']))
print('starts', len(starts('u1')), len(starts('u2')))
)"),
              "two sessions True\n"
              "first 200\n"
              "second waits 529 {'error': 'another run of the account is using its backend'}\n"
              "first again True\n"
              "bob meanwhile 200\n"
              "second still waits 529 its files 404\n"
              "first ends 200 True\n"
              "second 200\n"
              "late terminate of the first 400 {'error': 'no backend runs'} True\n"
              "terminate of a new session 200 True\n"
              "starts 2 1\n");
}

// A password change ends every other session of the account, the key file's and the one whose run
// holds the backend among them: their requests are refused, their key logins too, the backend's
// user database holds the changing session alone, and the ended run's backend is stopped. The
// session that made the change and the other accounts go on.
TEST(CloudServiceBackends, APasswordChangeEndsEveryOtherSession) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state);
    EXPECT_EQ(cloud.python(kPrelude + R"(
import hashlib
key = json.loads(cloud.email_login('ada@example.org', md5('ada'))[1]['key'])
other = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
port = cloud.user(*other, 'startrpc')[1]['rpcport']
print('before', cloud.backend(port).files(other[1]), cloud.user(*other, 'crc32', {'file': 'x'})[0])
print('change', *cloud.json('GET', '/login', headers={'token': ada[1], 'oldmd5': md5('ada'), 'newmd5': md5('new')}))
def token_login(token):
    return cloud.json('GET', '/login', headers={'activity': 'token_login', 'Token': token})
print('other session', [cloud.user(*other, kind, {'file': 'x'})[0] for kind in ('crc32', 'startrpc', 'wipe')],
      *token_login(other[1]))
print('key file', cloud.user('u1', key['token'], 'crc32', {'file': 'x'})[0], token_login(key['token'])[0])
print('its run stopped', closed(port))
with open(os.path.join(cloud.statedir, 'userdb', 'u1', 'users.csv')) as users:
    print('backend database', users.read().split('\n')[1].split(',')[3] == hashlib.sha256(ada[1].encode()).hexdigest())
status, reply = cloud.user(*ada, 'startrpc')
print('changing session', cloud.user(*ada, 'crc32', {'file': 'x'})[0], status,
      cloud.backend(reply['rpcport']).files(ada[1]), token_login(ada[1])[0])
try:
    cloud.backend(reply['rpcport']).files(other[1])
    print('the ended session reaches the backend')
except xmlrpc.client.Fault:
    print('the ended session is refused by the backend')
print('bob', cloud.user(*bob, 'crc32', {'file': 'x'})[0], token_login(bob[1])[0])
)"),
              "before [] 404\n"
              "change 200 {'changed': True}\n"
              "other session [403, 403, 403] 400 {'error': 'token refused'}\n"
              "key file 403 400\n"
              "its run stopped True\n"
              "backend database True\n"
              "changing session 404 200 [] 200\n"
              "the ended session is refused by the backend\n"
              "bob 404 200\n");
}

// An account keeps its MAX_SESSIONS sessions used last: many logins end those unused longest, but
// never the session whose run holds the backend, nor a key file's, which each key login uses anew.
TEST(CloudServiceBackends, ManyLoginsEndTheSessionsUnusedLongestButNotTheHoldersNorTheKeys) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state);
    EXPECT_EQ(cloud.python(kPrelude + "limit = " + std::to_string(MAX_SESSIONS) + R"(
key = json.loads(cloud.email_login('ada@example.org', md5('ada'))[1]['key'])
unused = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
status, reply = cloud.user(*ada, 'startrpc')
port = reply['rpcport']
def token_login(token):
    return cloud.json('GET', '/login', headers={'activity': 'token_login', 'Token': token})
sessions = [('u1', token_login(key['token'])[1]['token']) for _ in range(limit + 6)]
# Logins that are not the key's: the key, made before the unused session, was used since.
newest = sessions[-1]
for _ in range(limit // 2):
    newest = ('u1', token_login(newest[1])[1]['token'])
print('holder', cloud.user(*ada, 'startrpc') == (200, {'rpcport': port}))
print('key', token_login(key['token'])[0])
print('unused', cloud.user(*unused, 'crc32', {'file': 'x'})[0], 'oldest', cloud.user(*sessions[0], 'crc32', {'file': 'x'})[0],
      'newest', cloud.user(*newest, 'crc32', {'file': 'x'})[0])
with open(os.path.join(cloud.statedir, 'userdb', 'u1', 'users.csv')) as f:
    print('kept', len(f.read().splitlines()[1].split(',')[3].split(';')) == limit)
)"),
              "holder True\nkey 200\nunused 403 oldest 403 newest 404\nkept True\n");
}

TEST(CloudServiceBackends, ABackendThatEndsAtOnceIsTriedTwiceOnTwoPorts) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {}, {{"FAKE_BACKEND_MODE", "exit"}});
    EXPECT_EQ(cloud.python(kPrelude + R"(
print(*cloud.user(*ada, 'startrpc'))
tries = starts('u1')
print(len(tries), tries[0]['argv'][2] != tries[1]['argv'][2])
)"),
              "500 {'error': 'the backend did not start: the backend ended at once, twice'}\n"
              "2 True\n");
}

// Without bubblewrap no backend starts at all, rather than one without its walls; accounts and
// files are served as ever.
TEST(CloudServiceBackends, NoBackendStartsWhereNoSandboxCanBeMade) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {}, {{"PATH", dir.file("no-programs")}});
    const std::string reason = "bubblewrap (the program bwrap) is not installed; install the Debian package bubblewrap";
    EXPECT_NE(cloud.console().find("quvenor-cloud: warning: no backend will start: " + reason + "\n"), std::string::npos)
        << cloud.console();
    EXPECT_EQ(cloud.python(kPrelude + R"(
print(*cloud.user(*ada, 'startrpc'))
print(cloud.upload(*ada, 'f.csv', b'1\n')[0], os.path.exists(os.path.join(cloud.statedir, 'logs', 'backend-u1.out')))
)"),
              "500 {'error': 'the backend did not start: no backend starts without its sandbox: " + reason + "'}\n"
              "200 False\n");
}

TEST(CloudServiceBackends, OtherRequestsGoOnWhileABackendStarts) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {}, {{"FAKE_BACKEND_MODE", "slow"}});
    EXPECT_EQ(cloud.python(kPrelude + R"(
import threading
done = []
def start():
    done.append(('startrpc', cloud.user(*ada, 'startrpc')))
starters = [threading.Thread(target=start) for _ in range(2)]
for starter in starters:
    starter.start()
time.sleep(0.5)
done.append(('ping', cloud.json('GET', '/ping')))
for starter in starters:
    starter.join()
print([kind for kind, _ in done], done[1][1] == done[2][1], len(starts('u1')))
)"),
              "['ping', 'startrpc', 'startrpc'] True 1\n");
}

// A terminate that comes while the backend still starts waits for the start, and then stops it.
TEST(CloudServiceBackends, ATerminateDuringAStartWaitsForItAndStopsTheBackend) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {}, {{"FAKE_BACKEND_MODE", "slow"}});
    EXPECT_EQ(cloud.python(kPrelude + R"(
import threading
started = []
starter = threading.Thread(target=lambda: started.append(cloud.user(*ada, 'startrpc')))
starter.start()
time.sleep(0.5)
print('terminate', cloud.user(*ada, 'terminate'))
starter.join()
status, reply = started[0]
print('start', status, closed(reply['rpcport']), sandbox('u1'))
)"),
              "terminate (200, {})\nstart 200 True None\n");
}

// Whether the process `pid` is gone (a zombie counts as gone) within `seconds`.
const std::string kGone = R"(
def gone(pid, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open('/proc/%d/stat' % pid) as stat:
                if stat.read().rsplit(')', 1)[1].split()[0] == 'Z':
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.02)
    return False
)";

TEST(CloudServiceBackends, AKilledServiceTakesItsBackendsAlong) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state);
    const std::string started = cloud.python(kPrelude + R"(
ports = [cloud.user(*user, 'startrpc')[1]['rpcport'] for user in (ada, bob)]
print(json.dumps([sandbox(userid) for userid in ('u1', 'u2')] + ports))
)");
    cloud.kill();
    EXPECT_EQ(quvenor::testing::python("import json, sys, time\n" + kClosed + kGone + R"(
ada, bob, ada_port, bob_port = json.loads(sys.stdin.read())
print(gone(ada, 1), gone(bob, 1), closed(ada_port), closed(bob_port))
)",
                                       started),
              "True True True True\n");
}

#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
// A backend that an earlier service left running (one of a build without the parent-death
// signal, say) is stopped by the next start over the same folder; a recorded process that is not
// such a backend is left alone.
TEST(CloudServiceBackends, AStartStopsTheBackendsAnEarlierServiceLeft) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    const std::string program = quvenor::testing::build_dir() + "/ostrelle-server";
    RunningCloud(state, {"-backend", program}).stop();  // makes the key pair
    const auto backend = [&](const std::string& folder) {
        for (const char* part : {"/users", "/logs"}) std::filesystem::create_directories(folder + part);
        std::map<std::string, std::string> env{{"RPCSERVER_USERDB", state + "/users.csv"}, {"RPCSERVER_USERID", "u1"}};
        return core::process::start({program, "-local", "-port", "0", "-usersdir", folder + "/users", "-pemdir",
                                     state + "/pem/backend", "-logdir", folder + "/logs"},
                                    {.env = env, .output_file = folder + ".out"});
    };
    const int left = backend(state);
    const int other_folder = backend(dir.file("elsewhere"));
    const int not_a_backend = core::process::start({"/usr/bin/sleep", "60"});
    dir.write("state/backends.pid", std::to_string(left) + "\n" + std::to_string(other_folder) + "\n" +
                                        std::to_string(not_a_backend) + "\n");
    const auto ended = [](int pid) {
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    {
        RunningCloud cloud(state, {"-backend", program});
        EXPECT_TRUE(ended(left));
        EXPECT_EQ(::waitpid(other_folder, nullptr, WNOHANG), 0);
        EXPECT_EQ(::waitpid(not_a_backend, nullptr, WNOHANG), 0);
        EXPECT_EQ(core::files::read_file(state + "/backends.pid"), "");
        EXPECT_EQ(cloud.python(kPrelude + R"(
print(cloud.user(*ada, 'startrpc')[0])
with open(os.path.join(cloud.statedir, 'backends.pid')) as record:
    print(len(record.read().split()))
)"),
                  "200\n1\n");
    }
    EXPECT_EQ(core::files::read_file(state + "/backends.pid"), "");
    for (int pid : {other_folder, not_a_backend}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// A run that ends without a terminate holds its account's backend only until the backend has been
// idle for the -idle time: calls it answers, and requests of its run to the service, keep it;
// another run's requests to be let in do not.
TEST(CloudServiceBackends, AnIdleBackendIsStoppedAndItsAccountFreed) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server",
                               "-idle", "3", "-hold", "1"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
other = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
port = cloud.user(*ada, 'startrpc')[1]['rpcport']
backend = cloud.backend(port)
for _ in range(6):
    backend.version()
    time.sleep(1)
for _ in range(6):
    cloud.user(*ada, 'crc32', {'file': 'x'})
    idle_since = time.time()  # the run's last request
    time.sleep(1)
print('kept busy 12 s', not closed(port), cloud.user(*other, 'startrpc')[0])
while time.time() < idle_since + 60:
    status, reply = cloud.user(*other, 'startrpc')
    if status != 529:
        break
    time.sleep(0.5)
print('the other run', status, 'not before 3 s', time.time() - idle_since >= 3, cloud.backend(reply['rpcport']).version())
print('the idle one stopped', closed(port))
)"),
              "kept busy 12 s True 529\n"
              "the other run 200 not before 3 s True 0.991\n"
              "the idle one stopped True\n");
}

// The start of another run waits in the service while the account's backend is busy and is let in
// as soon as it is free: by the holder's terminate, for every start that waits. A start whose
// client has gone stops waiting at once, and beyond the starts that an account may have waiting at
// the same time its others are refused at once, as a start that has waited for the -hold time is;
// another account's start still waits.
TEST(CloudServiceBackends, AStartWaitsUntilTheBackendIsFree) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-hold", "120"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
import socket, ssl, threading
other = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
port = cloud.user(*ada, 'startrpc')[1]['rpcport']
def wait_for(condition, seconds=60):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.1)
    return condition()
# A client that leaves while it waits: its start ends, answered 529 to nobody.
def startrpcs():
    with open(os.path.join(cloud.statedir, 'requests.log')) as log:
        return [entry['status'] for entry in map(json.loads, log) if entry['path'].endswith('/startrpc')]
leaving = socket.create_connection(('127.0.0.1', cloud.port))
leaving = cloud.context.wrap_socket(leaving, server_hostname='localhost')
leaving.sendall(('GET /v0/users/u1/startrpc HTTP/1.1\r\nHost: localhost\r\ntoken: %s\r\n\r\n' % other[1]).encode())
time.sleep(0.5)
print('waits', startrpcs())
leaving.close()
print('a start whose client left ends', wait_for(lambda: startrpcs() == [200, 529], 30))
answers = []
def start():
    answers.append(cloud.user(*other, 'startrpc'))
waiting = [threading.Thread(target=start) for _ in range(40)]
for thread in waiting:
    thread.start()
# An account has 4 of the places to wait; its other starts are refused at once.
print('refused at once', wait_for(lambda: len(answers) >= 36), answers[:36] == [(529, {'error': 'another run of the account is using its backend'})] * 36)
# Another account's start still waits for its own backend, and is let in when that is free.
bob_port = cloud.user(*bob, 'startrpc')[1]['rpcport']
bob_other = ('u2', cloud.email_login('bob@example.org', md5('bob'))[1]['token'])
bob_answers = []
bob_waiting = threading.Thread(target=lambda: bob_answers.append(cloud.user(*bob_other, 'startrpc')[0]))
bob_waiting.start()
time.sleep(1)
print('the others wait', len(answers), bob_answers)
print('terminate', cloud.user(*bob, 'terminate')[0], closed(bob_port))
bob_waiting.join()
print('bob let in', bob_answers)
print('terminate', cloud.user(*ada, 'terminate')[0], closed(port))
print('all let in', wait_for(lambda: len(answers) == 40), sorted(set(status for status, _ in answers[36:])),
      len(set(reply['rpcport'] for _, reply in answers[36:])), cloud.backend(answers[-1][1]['rpcport']).about())
for thread in waiting:
    thread.join()
print('starts', len(starts('u1')))
)"),
              "waits [200]\n"
              "a start whose client left ends True\n"
              "refused at once True True\n"
              "the others wait 36 []\n"
              "terminate 200 True\n"
              "bob let in [200]\n"
              "terminate 200 True\n"
              "all let in True [200] 1 fake backend\n"
              "starts 2\n");
    // A start that has waited for the -hold time is answered 529, as one of a busy account was.
    add_users(dir.file("brief"));
    RunningCloud brief(dir.file("brief"), {"-hold", "1"});
    EXPECT_EQ(brief.python(kPrelude + R"(
other = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
print(cloud.user(*ada, 'startrpc')[0], *cloud.user(*other, 'startrpc'))
)"),
              "200 529 {'error': 'another run of the account is using its backend'}\n");
}

// A run killed without its terminate holds its account only until another run waits and the
// backend has done nothing, held no connection and had no request of its run for the -gone time,
// far below the -idle time; without a run that waits it keeps the backend.
TEST(CloudServiceBackends, AGoneRunFreesItsAccountForARunThatWaits) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server",
                               "-idle", "100000", "-gone", "2", "-hold", "300"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
other = ('u1', cloud.email_login('ada@example.org', md5('ada'))[1]['token'])
port = cloud.user(*ada, 'startrpc')[1]['rpcport']
cloud.backend(port).version()
time.sleep(5)
print('kept without a run that waits', not closed(port))
status, reply = cloud.user(*other, 'startrpc')
print('the waiting run', status, cloud.backend(reply['rpcport']).version(), 'the gone one stopped', closed(port))
)"),
              "kept without a run that waits True\n"
              "the waiting run 200 0.991 the gone one stopped True\n");
}

TEST(CloudServiceBackends, TheBackendServerAnswersAtOnceAndSeesUploadedFiles) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
status, reply = cloud.user(*ada, 'startrpc')
backend = cloud.backend(reply['rpcport'])
print(status, backend.about())
print('missing', backend.get_model_info(ada[1], 'm.okt').strip())
cloud.upload(*ada, 'm.okt', b'{}')
print('uploaded', 'FileNotFoundError' not in backend.get_model_info(ada[1], 'm.okt'))
# Bob's token is valid, but not on Ada's backend: the same refusal as a token nobody holds.
def refusal(token):
    try:
        return backend.get_model_info(token, 'm.okt')
    except xmlrpc.client.Fault as fault:
        return fault.faultString
print('bob', refusal(bob[1]), refusal(bob[1]) == refusal('0' * 64))
# Ada's token with its last digit changed is no token of hers.
print('one digit off', refusal(ada[1][:-1] + ('0' if ada[1][-1] != '0' else '1')) == refusal('0' * 64))
print('terminate', cloud.user(*ada, 'terminate')[0], closed(reply['rpcport']))
)"),
              "200 Ostrelle(tm) Backend v0.991\n"
              "missing {\"critical_error\": \"FileNotFoundError\"}\n"
              "uploaded True\n"
              "bob <class 'UnAuthorizedUserException'>: True\n"
              "one digit off True\n"
              "terminate 200 True\n");
    EXPECT_NE(core::files::read_file(state + "/logs/u1.log").find(state + "/users/u1/m.okt"), std::string::npos);
}

// A job that fails leaves its cause in the user's job log, between its start and its end: the log
// is what the user can read of a run after it.
TEST(CloudServiceBackends, AFailedJobLeavesItsCauseInTheJobLog) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_users(state);
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    EXPECT_EQ(cloud.python(kPrelude + R"(
status, reply = cloud.user(*ada, 'startrpc')
backend = cloud.backend(reply['rpcport'])
cloud.upload(*ada, 't.csv', b'a,b,T\n1,2,no\n3,4,yes\n')
backend.printModel(ada[1], 't.csv')
print('failed', backend.lastJob(ada[1])['failed'])
)"),
              "failed True\n");
    const std::string log = core::files::read_file(state + "/logs/u1.log");
    std::smatch job;
    ASSERT_TRUE(std::regex_search(log, job, std::regex(R"(start [^\n]*t\.csv[^\n]*\n((?:.*\n)*?)[-0-9: ]+ end [^\n]*: status -1\n)")))
        << log;
    EXPECT_NE(job[1].str().find("Processing ended due to: "), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace quvenor::cloudservice::testing
