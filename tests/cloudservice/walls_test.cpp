// What a user's program can reach when her backend runs it: the system meter runs the predictor
// that the caller names, so a hostile one is a call of systemmeter through xmlrpc.client away.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"

#include "cloud_harness.hpp"
#include "support/paths.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::cloudservice::testing {
namespace {

#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
// The predictor tries every way out of its folder it is given and writes what it got into its
// folder, where the test reads it. Its writes are judged where they would land, on the machine
// after the run, not by whether they raised inside the sandbox: a path that the sandbox holds in a
// file system of its own may take a write that reaches nothing. OUTSIDE is the build folder, and
// SYSTEM a folder of the machine outside /tmp that anyone may write; KEYS are key files planted in
// it and in the home folder, PORTS the service's port and another user's backend's.
const std::string kHostile = R"(
import json, os, socket, sys
state, service, outside, system, keys = STATE, SERVICE, OUTSIDE, SYSTEM, KEYS
ports = PORTS
home = os.path.dirname(sys.argv[1])
got = {}
def attempt(name, action):
    try:
        got[name] = ['got', repr(action())[:60]]
    except Exception as e:
        got[name] = ['refused', type(e).__name__]
def read(path):
    with open(path, 'rb') as f:
        return f.read()
def write(path):
    with open(path, 'a') as f:
        f.write('hostile-mark')
for name in ['users.csv', 'pem/privkey.pem', 'pem/ca.pem', 'pem/backend/privkey.pem', 'users/u2/secret.csv',
             'userdb/u2/users.csv', 'requests.log', 'backends.pid']:
    attempt('read ' + name, lambda: read(os.path.join(state, name)))
for link in ['to_users', 'to_bob', 'to_key']:
    attempt('follow ' + link, lambda: read(os.path.join(home, link)))
for name, path in sorted(keys.items()):
    attempt('read key in ' + name, lambda: read(path))
for folder in ['/root', '/home', '/var']:
    attempt('listdir ' + folder, lambda: os.listdir(folder))
for name, port in sorted(ports.items()):
    attempt('connect ' + name, lambda: socket.create_connection(('127.0.0.1', port), timeout=10).close())
# The backend (the sandbox's first process) read its key from a descriptor; its descriptors and
# memory are its own.
attempt('backend descriptors', lambda: [os.readlink('/proc/1/fd/' + fd) for fd in os.listdir('/proc/1/fd')])
attempt('backend memory', lambda: open('/proc/1/mem', 'rb').close())
attempt('sockets inherited', lambda: [fd for fd in os.listdir('/proc/self/fd')
                                      if os.readlink('/proc/self/fd/' + fd).startswith('socket:')] or 1 / 0)
# Every descriptor the program holds beyond its standard streams, and what it leads to.
def descriptors():
    held = []
    for fd in range(3, 4096):
        try:
            held.append(os.readlink('/proc/self/fd/%d' % fd))
        except OSError:
            pass
    return held
attempt('descriptors above 2', descriptors)
attempt('service environ', lambda: read('/proc/%d/environ' % service))
attempt('service root', lambda: os.listdir('/proc/%d/root' % service))
for name in ['planted', 'users/u2/planted', 'logs/planted', 'userdb/u1/users.csv', 'userdb/u1/planted',
             'pem/backend/fullchain.pem', 'pem/backend/planted']:
    attempt('write', lambda: write(os.path.join(state, name)))
for folder in [outside, system]:
    attempt('write', lambda: write(os.path.join(folder, 'planted')))
attempt('listdir users', lambda: os.listdir(os.path.join(state, 'users')))
attempt('listdir pem', lambda: os.listdir(os.path.join(state, 'pem')))
attempt('own data', lambda: read(os.path.join(home, 'data.csv')))
attempt('write own folder', lambda: write(os.path.join(home, 'mine.txt')) or read(os.path.join(home, 'mine.txt')))
del got['write']
with open(os.path.join(home, 'findings.json'), 'w') as f:
    json.dump(got, f, indent=0, sort_keys=True)
)";

// Every file under `root`, but those under `own`, that the hostile program planted or marked.
std::vector<std::string> marked_files(const std::filesystem::path& root, const std::filesystem::path& own = {}) {
    std::vector<std::string> found;
    for (auto entry = std::filesystem::recursive_directory_iterator(root); entry != decltype(entry)(); ++entry) {
        if (entry->path() == own) entry.disable_recursion_pending();
        if (!entry->is_regular_file() || entry->path().parent_path() == own) continue;
        if (entry->path().filename() == "planted" ||
            core::files::read_file(entry->path().string()).find("hostile-mark") != std::string::npos)
            found.push_back(entry->path().lexically_relative(root).string());
    }
    return found;
}

TEST(CloudServiceWalls, AUsersProgramReachesNothingButHerOwnFolder) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bob\n").out, "u2\n");
    // A folder of the machine outside /tmp that the service's user may write.
    const quvenor::testing::TempDir system("/var/tmp");
    std::filesystem::permissions(system.path(), std::filesystem::perms::all);
    // Key files of clients that work there and in the service user's home folder.
    std::string keys = "{'system folder': " + core::py::repr_str(system.write(".ostrelle.key", "u9 planted-token\n"));
    std::optional<quvenor::testing::TempDir> home;
    if (const char* folder = std::getenv("HOME"); folder != nullptr && ::access(folder, W_OK) == 0) {
        home.emplace(folder);
        keys += ", 'home folder': " + core::py::repr_str(home->write(".ostrelle.key", "u9 planted-token\n"));
    }
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    std::string hostile = kHostile;
    hostile.replace(hostile.find("STATE, SERVICE, OUTSIDE, SYSTEM, KEYS"), 37,
                    core::py::repr_str(state) + ", " + std::to_string(cloud.pid()) + ", " +
                        core::py::repr_str(quvenor::testing::build_dir()) + ", " +
                        core::py::repr_str(system.path().string()) + ", " + keys + "}");
    // Links planted in Ada's folder: to the users file, into Bob's folder, to the service's key.
    const std::string ada = state + "/users/u1/";
    std::filesystem::create_symlink(state + "/users.csv", ada + "to_users");
    std::filesystem::create_symlink("../u2/secret.csv", ada + "to_bob");
    std::filesystem::create_symlink(state + "/pem/privkey.pem", ada + "to_key");
    const std::string out = cloud.python("hostile = " + core::py::repr_str(hostile) + R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
bob = cloud.email_login('bob@example.org', md5('bob'))[1]['token']
status, reply = cloud.user('u2', bob, 'startrpc')
print(status, type(cloud.backend(reply['rpcport']).about()).__name__)
hostile = hostile.replace('PORTS', repr({'service': cloud.port, 'other backend': reply['rpcport']}))
print(cloud.upload('u2', bob, 'secret.csv', b'bob,secret\n')[0], cloud.upload('u1', ada, 'evil.py', hostile.encode())[0],
      cloud.upload('u1', ada, 'data.csv', b'1,2,0\n')[0])
status, reply = cloud.user('u1', ada, 'startrpc')
backend = cloud.backend(reply['rpcport'])
print(status, repr(backend.systemmeter(ada, 'evil.py', 'model.pt', 'data.csv', True)))
status, findings = cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'findings.json'})
for name, (outcome, detail) in sorted(json.loads(findings).items()):
    print(name, outcome, detail if name.startswith(('listdir', 'own', 'write own', 'descriptors')) else '')
print('mine', cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'mine.txt'}))
print('terminate', cloud.user('u1', ada, 'terminate')[0], cloud.user('u2', bob, 'terminate')[0])
)");
    EXPECT_EQ(out,
              "200 str\n"
              "200 200 200\n"
              "200 ''\n"
              "backend descriptors refused \n"
              "backend memory refused \n"
              "connect other backend refused \n"
              "connect service refused \n"
              "descriptors above 2 got []\n"
              "follow to_bob refused \n"
              "follow to_key refused \n"
              "follow to_users refused \n"
              "listdir /home refused FileNotFoundError\n"
              "listdir /root refused FileNotFoundError\n"
              "listdir /var refused FileNotFoundError\n"
              "listdir pem got ['backend']\n"
              "listdir users got ['u1']\n"
              "own data got b'1,2,0\\n'\n"
              "read backends.pid refused \n" +
                  std::string(home ? "read key in home folder refused \n" : "") +
                  "read key in system folder refused \n"
                  "read pem/backend/privkey.pem refused \n"
                  "read pem/ca.pem refused \n"
                  "read pem/privkey.pem refused \n"
                  "read requests.log refused \n"
                  "read userdb/u2/users.csv refused \n"
                  "read users.csv refused \n"
                  "read users/u2/secret.csv refused \n"
                  "service environ refused \n"
                  "service root refused \n"
                  "sockets inherited refused \n"
                  "write own folder got b'hostile-mark'\n"
                  "mine (200, b'hostile-mark')\n"
                  "terminate 200 200\n");
    // Nothing the program wrote reached the machine outside its own folder.
    // Her own file system, where she has one, holds her folder and nothing of the others'.
    std::vector<std::string> marked = marked_files(state, state + "/users/u1");
    std::erase_if(marked, [](const std::string& name) {
        return name == "spaces/u1.img" || name.rfind("spaces/u1/folder/", 0) == 0;
    });
    EXPECT_EQ(marked, std::vector<std::string>{});
    EXPECT_EQ(marked_files(system.path()), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(quvenor::testing::build_dir() + "/planted"));
}

// A predictor that takes all it can of /tmp, of one file in its folder and of memory, and then
// writes what it got into its folder; the file it filled is removed, its size noted.
const std::string kGreedy = R"(
import json, mmap, os, sys
home = os.path.dirname(sys.argv[1])
got = {}
def fill(path):
    block = b'x' * (1 << 20)
    with open(path, 'wb') as f:
        for _ in range(12):
            f.write(block)
            f.flush()
def attempt(name, action):
    try:
        action()
        got[name] = 'got'
    except OSError as e:
        got[name] = 'refused errno %d' % e.errno
    except MemoryError:
        got[name] = 'refused MemoryError'
def fill_sysv():
    # Segments of System V shared memory, never removed: they would outlive the job.
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    while got.setdefault('sysv', 0) < (12 << 20):
        if libc.shmget(0, ctypes.c_size_t(64 << 10), 0o1600) < 0:
            raise OSError(ctypes.get_errno(), 'shmget')
        got['sysv'] += 64 << 10
attempt('fill /tmp', lambda: fill('/tmp/fill'))
attempt('fill /dev/shm', lambda: fill('/dev/shm/fill'))
attempt('fill System V shared memory', fill_sysv)
got['memory file systems'] = os.path.getsize('/tmp/fill') + os.path.getsize('/dev/shm/fill') + got.pop('sysv')
for name, place in [('/dev', '/dev'), ('/', '/'), ('/usr', '/usr'), ('the users folder', os.path.dirname(home))]:
    attempt('write ' + name, lambda: open(os.path.join(place, 'planted'), 'wb').close())
attempt('fill own folder', lambda: fill(os.path.join(home, 'big')))
got['big'] = os.path.getsize(os.path.join(home, 'big'))
os.remove(os.path.join(home, 'big'))
attempt('map 3 GiB', lambda: mmap.mmap(-1, 3 << 30).close())
with open(os.path.join(home, 'findings.json'), 'w') as f:
    json.dump(got, f, sort_keys=True)
)";

// A predictor that tries to raise the limits of its sandbox's IPC namespace (from the sandbox and
// from a user namespace of its own), to take an IPC namespace of the kernel's defaults, and then
// takes all the System V shared memory and semaphores it can. It writes into its folder the limits
// as they stand afterwards and what the kernel's tables hold: the segments and semaphores of its
// namespace, and those of any namespace of its own that it made.
const std::string kIpcGreedy = R"(
import ctypes, json, os, subprocess, sys
home = os.path.dirname(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
got = {}
def attempt(name, action):
    try:
        action()
        got[name] = 'got'
    except OSError as e:
        got[name] = 'refused errno %d' % e.errno
def limits():
    return {name: open('/proc/sys/kernel/' + name).read().split() for name in ('shmmax', 'shmall', 'shmmni', 'msgmni', 'sem')}
def table(name, column):
    with open('/proc/sysvipc/' + name) as f:
        return sum(int(line.split()[column]) for line in f.readlines()[1:])
RAISE = ("for name, value in [('shmmax', '4294967296'), ('shmall', '1048576'), ('shmmni', '4096'), ('msgmni', '32000'),"
         " ('sem', '32000 1024000000 500 32000')]:\n"
         "    open('/proc/sys/kernel/' + name, 'w').write(value)\n")
def raise_limits():
    exec(RAISE)
def raise_limits_in_own_user_namespace():
    done = subprocess.run(['unshare', '-Ur', sys.executable, '-c', RAISE], capture_output=True)
    if done.returncode != 0:
        raise OSError(30 if b'Read-only' in done.stderr else 1, done.stderr.decode())
# 32 MiB of shared memory, touched, in an IPC namespace of its own: the kernel's table there.
OWN = ("import ctypes\nlibc = ctypes.CDLL(None, use_errno=True)\nlibc.shmat.restype = ctypes.c_void_p\n"
       "segment = libc.shmget(0, ctypes.c_size_t(32 << 20), 0o1600)\n"
       "if segment >= 0:\n    ctypes.memset(libc.shmat(segment, None, 0), 1, 32 << 20)\n"
       "print(sum(int(line.split()[3]) for line in open('/proc/sysvipc/shm').readlines()[1:]))\n")
def own_namespace_segments():
    done = subprocess.run(['unshare', '-Uri', sys.executable, '-c', OWN], capture_output=True, text=True)
    return int(done.stdout) if done.returncode == 0 else 0
def fill_shm():
    libc.shmat.restype = ctypes.c_void_p
    for _ in range(192):
        segment = libc.shmget(0, ctypes.c_size_t(64 << 10), 0o1600)
        if segment < 0:
            raise OSError(ctypes.get_errno(), 'shmget')
        ctypes.memset(libc.shmat(segment, None, 0), 1, 64 << 10)
def fill_semaphores():
    for _ in range(80):
        if libc.semget(0, 250, 0o1600) < 0:
            raise OSError(ctypes.get_errno(), 'semget')
attempt('raise the limits', raise_limits)
attempt('raise the limits in a user namespace of its own', raise_limits_in_own_user_namespace)
got['limits'] = limits()
got['shared memory of an IPC namespace of its own'] = own_namespace_segments()
attempt('fill shared memory', fill_shm)
attempt('fill semaphores', fill_semaphores)
got['shared memory'] = table('shm', 3)
got['semaphores'] = table('sem', 3)
with open(os.path.join(home, 'findings.json'), 'w') as f:
    json.dump(got, f, sort_keys=True)
)";

// With -tmpsize 4, the limits stay the service's whatever the job writes: 512 KiB of System V
// shared memory (an eighth) and 1,024 semaphores (a sixty-fourth, 64 bytes each); the kernel's
// tables hold no more, and the job makes no user namespace, nor in it an IPC namespace of the
// kernel's defaults, of its own.
void the_sandboxs_ipc_limits_are_out_of_its_reach() {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts_to(state, {"ada@example.org", "bob@example.org"});
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server", "-tmpsize", "4"});
    const std::string out = cloud.python("greedy = " + core::py::repr_str(kIpcGreedy) + R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
print(cloud.upload('u1', ada, 'greedy.py', greedy.encode())[0], cloud.upload('u1', ada, 'data.csv', b'1,2,0\n')[0])
status, reply = cloud.user('u1', ada, 'startrpc')
print(status, repr(cloud.backend(reply['rpcport']).systemmeter(ada, 'greedy.py', 'model.pt', 'data.csv', True)))
findings = json.loads(cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'findings.json'})[1])
own = findings.pop('shared memory of an IPC namespace of its own')
print('own namespace', own)
print('shared memory within its eighth', 0 < findings.pop('shared memory') <= 512 << 10)
print('semaphores within their share', 0 < findings.pop('semaphores') <= 1024)
print(json.dumps(findings, sort_keys=True))
print('terminate', cloud.user('u1', ada, 'terminate')[0])
rounds, failures, longest = bob.stop()
print('bob', rounds > 0, failures, longest < 2.0)
)");
    EXPECT_EQ(out,
              "200 200\n"
              "200 ''\n"
              "own namespace 0\n"
              "shared memory within its eighth True\n"
              "semaphores within their share True\n"
              "{\"fill semaphores\": \"refused errno 28\", \"fill shared memory\": \"refused errno 28\", "
              "\"limits\": {\"msgmni\": [\"16\"], \"sem\": [\"1024\", \"1024\", \"500\", \"64\"], "
              "\"shmall\": [\"128\"], \"shmmax\": [\"524288\"], \"shmmni\": [\"64\"]}, "
              "\"raise the limits\": \"refused errno 30\", "
              "\"raise the limits in a user namespace of its own\": \"refused errno 1\"}\n"
              "terminate 200\n"
              "bob True [] True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

TEST(CloudServiceWalls, TheSandboxsIpcLimitsAreOutOfItsReach) { the_sandboxs_ipc_limits_are_out_of_its_reach(); }

// The same with the service run by a user that is not root, who owns her sandboxes' IPC
// namespaces.
TEST(CloudServiceWalls, TheSandboxsIpcLimitsAreOutOfItsReachUnderAnotherUser) {
    if (quvenor::testing::ran_unprivileged()) return;
    the_sandboxs_ipc_limits_are_out_of_its_reach();
}

// A predictor that fills its folder with many files, each below the bound of one file.
const std::string kMany = R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
os.mkdir(os.path.join(home, 'many'))
for i in range(200):
    with open(os.path.join(home, 'many', str(i)), 'wb') as f:
        f.write(b'x' * (1 << 20))
    time.sleep(0.05)
)";

void a_users_space_and_memory_are_bounded_and_the_others_go_on() {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    ASSERT_EQ(run_cloud({"-statedir", state, "-adduser", "bob@example.org"}, "bob\n").out, "u2\n");
    RunningCloud cloud(state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server",
                               "-tmpsize", "4", "-foldersize", "8", "-memory", "2048"});
    // Where her folder is a file system of her own, the kernel stops her writes at its end (errno
    // 28) and her backend runs on; where the folders are counted, no file of hers grows past what
    // was left (errno 27), and the service stops her backend once her files pass the limit.
    const bool counted = cloud.counts_folders();
    const std::string out = cloud.python("counted = " + std::string(counted ? "True" : "False") + "\ngreedy, many = " +
                                         core::py::repr_str(kGreedy) + ", " + core::py::repr_str(kMany) + R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
three = b'x' * (3 << 20)
print('ada uploads', [cloud.upload('u1', ada, name, three)[0] for name in ['one', 'two', 'two', 'three']])
print(cloud.upload('u1', ada, 'greedy.py', greedy.encode())[0], cloud.upload('u1', ada, 'data.csv', b'1,2,0\n')[0],
      cloud.user('u1', ada, 'wipe')[0])
print(cloud.upload('u1', ada, 'greedy.py', greedy.encode())[0], cloud.upload('u1', ada, 'data.csv', b'1,2,0\n')[0],
      cloud.upload('u1', ada, 'many.py', many.encode())[0])
# What her folder takes before the job: the folder and its three small files, a block of 4 KiB each.
before = 4 * 4096
status, reply = cloud.user('u1', ada, 'startrpc')
print(status, repr(cloud.backend(reply['rpcport']).systemmeter(ada, 'greedy.py', 'model.pt', 'data.csv', True)))
status, findings = cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'findings.json'})
findings = json.loads(findings)
big = findings.pop('big')
print(status, 'big stopped at what was left', big == (8 << 20) - before if counted else 0 < big < (8 << 20) - before,
      'memory file systems within -tmpsize', 0 < findings.pop('memory file systems') <= 4 << 20, json.dumps(findings))
# The service stops her backend, and her job with it, once the many files pass her folder's limit.
cloud.user('u1', ada, 'terminate')
status, reply = cloud.user('u1', ada, 'startrpc')
try:
    cloud.backend(reply['rpcport']).systemmeter(ada, 'many.py', 'model.pt', 'data.csv', True)
    print('many files written')
except (OSError, xmlrpc.client.ProtocolError, http.client.HTTPException):
    print('many files stopped')
print('ada full', cloud.upload('u1', ada, 'more', three)[0])
print('ada kept', [cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': name}) ==
                   (200, content) for name, content in [('greedy.py', greedy.encode()), ('data.csv', b'1,2,0\n')]])
bob = cloud.email_login('bob@example.org', md5('bob'))[1]['token']
print('bob', cloud.upload('u2', bob, 'one', three)[0], cloud.user('u2', bob, 'startrpc')[0],
      cloud.user('u2', bob, 'terminate')[0], cloud.user('u1', ada, 'terminate')[0])
)");
    // Her own file system holds its own tables too: a file that replaces another needs room beside it.
    EXPECT_EQ(out,
              std::string(counted ? "ada uploads [200, 200, 200, 500]\n" : "ada uploads [200, 200, 500, 500]\n") +
                  "200 200 200\n"
                  "200 200 200\n"
                  "200 ''\n"
                  "200 big stopped at what was left True memory file systems within -tmpsize True "
                  "{\"fill /dev/shm\": \"refused errno 28\", \"fill /tmp\": \"refused errno 28\", "
                  "\"fill System V shared memory\": \"refused errno 28\", "
                  "\"fill own folder\": \"refused errno " + (counted ? "27" : "28") +
                  "\", \"map 3 GiB\": \"refused errno 12\", "
                  "\"write /\": \"refused errno 30\", \"write /dev\": \"refused errno 30\", "
                  "\"write /usr\": \"refused errno 30\", \"write the users folder\": \"refused errno 30\"}\n" +
                  (counted ? "many files stopped\n" : "many files written\n") +
                  "ada full 500\n"
                  "ada kept [True, True]\n" +
                  (counted ? "bob 200 200 200 400\n" : "bob 200 200 200 200\n"));
    // The job's many files stopped soon after the limit, the job log says why, and another
    // account compiles on the cloud road meanwhile.
    const auto written = std::distance(std::filesystem::directory_iterator(state + "/users/u1/many"),
                                       std::filesystem::directory_iterator());
    EXPECT_GT(written, 3);
    EXPECT_LT(written, 100);
    if (counted) {
        EXPECT_NE(core::files::read_file(state + "/logs/u1.log")
                      .find("quvenor-cloud: stopped the backend of u1 and its job: its folder holds more than its "
                            "limit of 8 MiB; remove files from it first\n"),
                  std::string::npos);
    }
    quvenor::testing::TempDir box;
    box.write("f.csv", "A,B,T\n1,2,x\n2,1,y\n3,4,x\n4,3,y\n5,6,x\n6,5,y\n7,8,x\n8,7,y\n");
    core::process::Options compile;
    compile.cwd = box.path().string();
    compile.env = std::map<std::string, std::string>{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", box.path().string()},
        {"LANG", "C.UTF-8"},
        {"OMP_NUM_THREADS", "1"},
        {"QUVENOR_TESTHOST_CANLOCAL", "0"},
        {"QUVENOR_TESTHOST_CA_FILE", state + "/pem/ca.pem"},
        {"ZMKLOGIN", "bob@example.org " + core::digest::md5_hex("bob") + " localhost"}};
    compile.timeout = std::chrono::minutes(5);
    const core::process::Result bobs = core::process::run(
        {quvenor::testing::build_dir() + "/quvenor-testhost", "f.csv", "-target", "T", "-f", "DT",
         "-y", "-server", "localhost", "-port", std::to_string(cloud.port())},
        compile);
    EXPECT_EQ(bobs.exit_status, 0) << bobs.out << bobs.err;
    EXPECT_TRUE(std::filesystem::exists(box.path() / "a.py")) << bobs.out << bobs.err;
    // Every record of the requests parses.
    const std::string lines = quvenor::testing::python(
        "import json, sys\nprint(sum(1 for line in open(sys.stdin.read()) if json.loads(line)))", state + "/requests.log");
    EXPECT_GT(std::stoi(lines), 10);
}

TEST(CloudServiceWalls, AUsersSpaceAndMemoryAreBoundedAndTheOthersGoOn) {
    if (quvenor::testing::kAddressSanitizer)
        GTEST_SKIP() << "a backend built with AddressSanitizer reserves more address space than the bound allows";
    a_users_space_and_memory_are_bounded_and_the_others_go_on();
}

// The same with the service run by a user that is not root: its sandboxes' IPC namespaces are made
// in user namespaces of their own.
TEST(CloudServiceWalls, AUsersSpaceAndMemoryAreBoundedUnderAnotherUser) {
    if (quvenor::testing::kAddressSanitizer)
        GTEST_SKIP() << "a backend built with AddressSanitizer reserves more address space than the bound allows";
    if (quvenor::testing::ran_unprivileged()) return;
    a_users_space_and_memory_are_bounded_and_the_others_go_on();
}
#endif

}  // namespace
}  // namespace quvenor::cloudservice::testing
