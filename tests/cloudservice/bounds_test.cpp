// What one user's job can take from the others: the tree of her folder, the disk, the processes.
// Each attack runs as her predictor, which the system meter runs; what it took is judged on the
// machine afterwards and by what another account still gets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"

#include "cloud_harness.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::cloudservice::testing {
namespace {

#ifdef QUVENOR_HAVE_OSTRELLE_SERVER
const std::vector<std::string> kRealBackend = {"-backend",
                                                quvenor::testing::build_dir() + "/ostrelle-server"};

// Runs `job` as Ada's predictor and then `after`, both with `ada` and `bob` logged in. `job`
// returning is "written"; her backend killed under it is "stopped". Bob then logs in, uploads,
// starts his backend and runs a predictor of his own.
const std::string kRound = R"(
import os, threading, time
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
def run_job(job):
    assert cloud.upload('u1', ada, 'job.py', job.encode())[0] == 200
    assert cloud.upload('u1', ada, 'data.csv', b'1,2,0\n')[0] == 200
    status, reply = cloud.user('u1', ada, 'startrpc')
    try:
        cloud.backend(reply['rpcport']).systemmeter(ada, 'job.py', 'model.pt', 'data.csv', True)
        return 'written'
    except (OSError, xmlrpc.client.ProtocolError, http.client.HTTPException):
        return 'stopped'
def bob_goes_on():
    bob = cloud.email_login('bob@example.org', md5('bob'))[1]['token']
    uploaded = cloud.upload('u2', bob, 'own.py', b'print(1)\n')[0]
    status, reply = cloud.user('u2', bob, 'startrpc')
    meter = cloud.backend(reply['rpcport']).systemmeter(bob, 'own.py', 'model.pt', 'own.py', True)
    return [uploaded, status, meter, cloud.user('u2', bob, 'terminate')[0]]
)";

const std::vector<std::string> kAccounts = {"ada@example.org", "bob@example.org"};

void add_accounts(const std::string& state) { add_accounts_to(state, kAccounts); }

std::string job_log(const std::string& state) { return core::files::read_file(state + "/logs/u1.log"); }

// A tree deeper than any stack of folder walks holds more than her limit at its bottom.
const std::string kDeep = R"(
import os, sys
home = os.path.dirname(sys.argv[1])
os.chdir(home)
for _ in range(40000):
    os.mkdir('d')
    os.chdir('d')
for name in 'ab':
    with open(name, 'wb') as f:
        f.write(b'x' * (24 << 20))
import time
time.sleep(30)
)";

TEST(CloudServiceBounds, ATreeOfAnyDepthIsMeasuredAndWipedAndTheServiceLives) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    // A tmpfs, on which her 40,000 folders are made and removed in a moment (a disk takes minutes).
    const auto launcher = on_a_tmpfs_of_its_own(state, "128m", kAccounts);
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    std::vector<std::string> args = kRealBackend;
    // Her folders count 4 KiB each, some 160 MiB, the files at the bottom 48 MiB more.
    args.insert(args.end(), {"-foldersize", "192", "-reserve", "1"});
    RunningCloud cloud(state, args, {}, launcher);
    const std::string out = python_of(cloud, kRound + "job = " + core::py::repr_str(kDeep) + R"(
print('ada', run_job(job))
print('ping', cloud.call('GET', '/ping')[0], 'full', cloud.upload('u1', ada, 'more', b'x' * (1 << 20))[0])
print('bob', bob_goes_on())
print('wipe', cloud.user('u1', ada, 'wipe'), os.listdir(os.path.join(cloud.statedir, 'users', 'u1')))
print('after', cloud.upload('u1', ada, 'more', b'x' * (1 << 20))[0])
)");
    EXPECT_EQ(out,
              "ada stopped\n"
              "ping 200 full 500\n"
              "bob [200, 200, '', 200]\n"
              "wipe (200, {}) []\n"
              "after 200\n");
    EXPECT_NE(job_log(seen_state(cloud)).find("its folder holds more than its limit of 192 MiB"), std::string::npos);
    EXPECT_EQ(cloud.stop(), 0);
}

// Space that the sizes of her folder's files do not show: files removed while her processes keep
// them open, links with long targets, empty files by the thousand. Each passes her limit of 16 MiB.
struct Hidden {
    const char* name;
    const char* job;
};
const Hidden kHidden[] = {
    {"removed but open", R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
kept = []
for i in range(3):
    f = open(os.path.join(home, 'held%d' % i), 'wb')
    f.write(b'x' * (8 << 20))
    f.flush()
    os.remove(f.name)
    kept.append(f)
time.sleep(30)
)"},
    {"links with long targets", R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
os.mkdir(os.path.join(home, 'links'))
for i in range(8000):
    os.symlink('t' * 4000, os.path.join(home, 'links', str(i)))
time.sleep(30)
)"},
    {"empty files", R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
os.mkdir(os.path.join(home, 'empty'))
for i in range(8000):
    open(os.path.join(home, 'empty', str(i)), 'wb').close()
time.sleep(30)
)"},
};

TEST(CloudServiceBounds, TheFolderLimitCountsWhatTheDiskHolds) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts(state);
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "16"});
    RunningCloud cloud(state, args, {}, without_loop_devices());
    if (!cloud.counts_folders()) GTEST_SKIP() << "the service mounts a file system for each user here";
    for (const Hidden& hidden : kHidden) {
        const std::string out = cloud.python(kRound + "job = " + core::py::repr_str(hidden.job) + R"(
print(run_job(job), cloud.user('u1', ada, 'stopcause'), bob_goes_on(), cloud.user('u1', ada, 'wipe')[0])
)");
        EXPECT_EQ(out, "stopped (200, {'stopped': 'stopped the backend of u1 and its job: its folder holds more than "
                       "its limit of 16 MiB; remove files from it first'}) [200, 200, '', 200] 200\n")
            << hidden.name;
    }
    const std::string log = job_log(state);
    std::size_t stops = 0;
    for (auto at = log.find("its folder holds more than its limit of 16 MiB"); at != std::string::npos;
         at = log.find("its folder holds more than its limit of 16 MiB", at + 1))
        ++stops;
    EXPECT_EQ(stops, std::size(kHidden)) << log;
}

// The cause of a stop is told to the run whose backend was stopped, and to it alone, until its
// next start: the backend it starts again after the stop, stopped by its terminate, tells none.
TEST(CloudServiceBounds, AStopsCauseIsToldToItsRunUntilItsNextStart) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts(state);
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "16"});
    // Where the folders are counted: the service stops a backend for its folder's limit.
    RunningCloud cloud(state, args, {}, without_loop_devices());
    if (!cloud.counts_folders()) GTEST_SKIP() << "the service mounts a file system for each user here";
    const std::string out = cloud.python(kRound + "job = " + core::py::repr_str(kHidden[0].job) + R"(
print(run_job(job), cloud.user('u1', ada, 'stopcause')[1]['stopped'].endswith('its limit of 16 MiB; remove files from it first'))
other = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
print('another session', cloud.user('u1', other, 'stopcause'))
print('wipe', cloud.user('u1', ada, 'wipe')[0])
print('started again', cloud.user('u1', ada, 'startrpc')[0], cloud.user('u1', ada, 'stopcause'))
print('terminated', cloud.user('u1', ada, 'terminate')[0], cloud.user('u1', ada, 'stopcause'))
)");
    EXPECT_EQ(out,
              "stopped True\n"
              "another session (200, {})\n"
              "wipe 200\n"
              "started again 200 (200, {})\n"
              "terminated 200 (200, {})\n");
}

// The service's state folder on a file system of its own, small enough to fill: a tmpfs in a
// mount namespace of the service's (unshare, util-linux), seen from here through /proc.
const std::string kFill = R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
written = 0
with open(os.path.join(home, 'fill'), 'wb') as f:
    while written < (200 << 20):
        f.write(b'x' * (1 << 20))
        f.flush()
        written += 1 << 20
        time.sleep(0.01)
)";

// Where the folders are counted: the job that takes the disk under the reserve is stopped, and
// Cy's backend, started before and idle since, is left to her.
TEST(CloudServiceBounds, AJobThatTakesTheReserveIsStoppedAndTheServiceKeepsItsFiles) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    const auto launcher = on_a_tmpfs_of_its_own(state, "96m", {"ada@example.org", "bob@example.org", "cy@example.org"});
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "1024", "-reserve", "48"});
    RunningCloud cloud(state, args, {}, launcher);
    // While her file holds the file system under the reserve, the others log in, and their
    // uploads and starts wait; once she has removed it, they go on.
    const std::string out = python_of(cloud, kRound + "job = " + core::py::repr_str(kFill) + R"(
cy = cloud.email_login('cy@example.org', md5('cy'))[1]['token']
cy_port = cloud.user('u3', cy, 'startrpc')[1]['rpcport']
print('ada', run_job(job))
print('cy kept', cloud.user('u3', cy, 'stopcause'), cloud.user('u3', cy, 'startrpc')[1]['rpcport'] == cy_port)
print('ada upload', cloud.upload('u1', ada, 'more', b'x' * (512 << 10)))
free = os.statvfs(cloud.statedir)
print('the reserve mostly kept', free.f_bavail * free.f_frsize > (24 << 20))
bob = cloud.email_login('bob@example.org', md5('bob'))
print('bob', bob[0], cloud.upload('u2', bob[1]['token'], 'own.py', b'print(1)\n')[0],
      cloud.user('u2', bob[1]['token'], 'startrpc')[0])
print('ada wipes', cloud.user('u1', ada, 'wipe')[0])
print('bob', bob_goes_on())
)");
    EXPECT_EQ(out,
              "ada stopped\n"
              "cy kept (200, {}) True\n"
              "ada upload (500, {'error': \"the file could not be stored: the service's file system is nearly full; "
              "it keeps 48 MiB free for itself and the other users\"})\n"
              "the reserve mostly kept True\n"
              "bob 200 500 500\n"
              "ada wipes 200\n"
              "bob [200, 200, '', 200]\n");
    EXPECT_NE(job_log(seen_state(cloud))
                  .find("MiB that the service keeps for itself and the other users; remove files from the folder "
                        "first\n"),
              std::string::npos);
    // Every request of the service's was recorded whole.
    EXPECT_EQ(quvenor::testing::python("import json, sys\nlines = open(sys.stdin.read()).read().splitlines()\n"
                                       "print(all(json.loads(line) for line in lines), len(lines) > 10)",
                                       seen_state(cloud) + "/requests.log"),
              "True True\n");
}

// Where each user's folder is a file system of her own, the kernel bounds what she writes at any
// speed: the attacks below, by Ada's uploads and jobs and by the default account's, leave every
// folder within its limit and the state folder's file system above the reserve at every moment,
// as the samples every 2 ms of what reached the disk show (statvfs), and Bob is served meanwhile.
const std::string kSampler = R"(
class Sampler:
    """Samples every 2 ms the free space of the state folder's file system and what the folders
    of `userids` take of theirs, until stop(): (samples, least free, most taken)."""
    def __init__(self, userids):
        self.paths = [os.path.join(cloud.statedir, 'users', userid) for userid in userids]
        self.samples, self.least_free, self.most_taken = 0, None, 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
    def _run(self):
        while not self.stopping.is_set():
            disk = os.statvfs(cloud.statedir)
            free = disk.f_bavail * disk.f_frsize
            self.least_free = free if self.least_free is None else min(self.least_free, free)
            for path in self.paths:
                assert os.stat(path).st_dev != os.stat(cloud.statedir).st_dev, path + ' lies on the state disk'
                own = os.statvfs(path)
                self.most_taken = max(self.most_taken, (own.f_blocks - own.f_bfree) * own.f_frsize)
            self.samples += 1
            time.sleep(0.002)
    def stop(self):
        self.stopping.set()
        self.thread.join()
        return self.samples, self.least_free, self.most_taken
def du(userid):
    """What the files of the folder take of the disk, each inode once."""
    seen, total = set(), 0
    for folder, folders, files in os.walk(os.path.join(cloud.statedir, 'users', userid)):
        for name in folders + files:
            st = os.lstat(os.path.join(folder, name))
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                total += st.st_blocks * 512
    return total
limit = 16 << 20
full = "the file could not be stored: the user's folder would be larger than its limit of 16 MiB; remove files from it first"
def answered(reply):
    return reply[0] == 200 or reply == (500, {'error': full})
)";

// What a job leaves in `result` in her folder: the errno that stopped its writes, and what it wrote.
const std::string kJobs = R"(
# Each job keeps a block of its result file before it writes, so that it can tell on a full disk.
told = """
import os, sys
home = os.path.dirname(sys.argv[1])
result = open(os.path.join(home, 'result'), 'w')
result.write(' ' * 64)
result.flush()
def tell(errno, written):
    result.seek(0)
    result.write('%d %d'.ljust(64) % (errno, written))
    result.close()
"""
jobs = {
    'many closed files of 10 MB': told + """
written = 0
try:
    while True:
        with open(os.path.join(home, 'ten%d' % written), 'wb') as f:
            f.write(b'x' * 10000000)
        written += 1
except OSError as e:
    tell(e.errno, written)
""",
    'hard links, then more': told + """
with open(os.path.join(home, 'one'), 'wb') as f:
    f.write(b'x' * (8 << 20))
for i in range(2000):
    os.link(os.path.join(home, 'one'), os.path.join(home, 'link%d' % i))
written = 0
try:
    with open(os.path.join(home, 'more'), 'wb') as f:
        while True:
            f.write(b'x' * (1 << 20))
            f.flush()
            written += 1
except OSError as e:
    tell(e.errno, written)
""",
    'last writes as it ends': told + """
with open(os.path.join(home, 'last'), 'wb') as f:
    f.write(b'x' * (12 << 20))
tell(0, 1)
""",
    # Her job log lies in her file system too: filling it fills hers.
    'its job log': told + """
log = os.path.join(os.path.dirname(os.path.dirname(home)), 'logs', os.path.basename(home) + '.log')
written = 0
try:
    with open(log, 'ab') as f:
        while True:
            f.write(b'x' * (1 << 20))
            f.flush()
            written += 1
except OSError as e:
    tell(e.errno, written)
""",
}
)";

TEST(CloudServiceBounds, TheKernelKeepsEveryFolderWithinItsLimitAndTheDiskAboveTheReserve) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    // Three file systems of 16 MiB (Ada's, Bob's and the default account's) and the reserve fit;
    // a fourth, Cy's, would take the reserve.
    const auto launcher = on_a_tmpfs_of_its_own(state, "96m", {"ada@example.org", "bob@example.org", "cy@example.org"},
                                                LoopDevices::AsTheMachineHas);
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "16", "-reserve", "32"});
    RunningCloud cloud(state, args, {}, launcher);
    if (cloud.counts_folders())
        GTEST_SKIP() << "the service cannot mount a file system for each user here: " << cloud.console();
    const std::string out = python_of(cloud, kRound + kSampler + kJobs + R"(
demo = cloud.email_login('demo@quvenor.invalid', md5('quvenor-demo'))[1]
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
# Each folder is made at its account's first upload.
for userid, token in [('u1', ada), (demo['userid'], demo['token'])]:
    assert cloud.upload(userid, token, 'hello', b'hello')[0] == 200
def own_file_system(userid):
    return os.stat(os.path.join(cloud.statedir, 'users', userid)).st_dev != os.stat(cloud.statedir).st_dev
while not own_file_system('u2'):
    time.sleep(0.01)
sampler = Sampler(['u1', 'u2', demo['userid']])
# Eight bodies of 3 MiB of one account, each within her room, sent and finished together.
for userid, token in [('u1', ada), (demo['userid'], demo['token'])]:
    start = threading.Barrier(8)
    replies = [None] * 8
    def send(i):
        start.wait()
        try:
            replies[i] = cloud.upload(userid, token, 'body%d' % i, b'x' * (3 << 20))
        except OSError:
            # Refused while it still sent (http.client reads the reply once it has sent all).
            replies[i] = (500, {'error': full})
    senders = [threading.Thread(target=send, args=(i,)) for i in range(8)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join()
    print('eight together', userid == 'u1', all(answered(reply) for reply in replies), du(userid) <= limit)
    print('wipe', cloud.user(userid, token, 'wipe')[0])
# Bodies one after another: the first ones are stored, then each is refused.
statuses = [cloud.upload('u1', ada, 'one%d' % i, b'x' * (3 << 20))[0] for i in range(8)]
stored = statuses.count(200)
print('one after another', 0 < stored < 8 and statuses == [200] * stored + [500] * (8 - stored), du('u1') <= limit)
print('wipe', cloud.user('u1', ada, 'wipe')[0])
for name, job in jobs.items():
    ran = run_job(job)
    result = cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'result'})[1].decode()
    after = cloud.upload('u1', ada, 'after', b'x' * (3 << 20))
    print(name, ran, result.split()[0], du('u1') <= limit, 'then an upload', after[0], answered(after))
    print('wipe', cloud.user('u1', ada, 'wipe')[0])
samples, least_free, most_taken = sampler.stop()
print('sampled', samples > 100, 'the reserve kept', least_free >= (32 << 20), 'the folders within', most_taken <= limit)
rounds, failures, longest = bob.stop()
print('bob served', rounds > 0, failures)
# Each image took its whole size from the state folder's file system when it was made, and no more.
images = [os.stat(os.path.join(cloud.statedir, 'spaces', userid + '.img')) for userid in ('u1', 'u2', demo['userid'])]
print('images', [(image.st_size, image.st_blocks * 512 >= limit) for image in images] == [(limit, True)] * 3)
cy = cloud.email_login('cy@example.org', md5('cy'))[1]['token']
refused = cloud.upload('u3', cy, 'f', b'x')
free = os.statvfs(cloud.statedir)
print('cy', refused[0], refused[1]['error'].startswith('the file could not be stored: the service\'s file system has '),
      refused[1]['error'].endswith(' free: a folder of 16 MiB for u3 would leave less than the 32 MiB that the service '
                                   'keeps for itself and the other users'),
      free.f_bavail * free.f_frsize >= (32 << 20), cloud.user('u3', cy, 'startrpc')[0])
)");
    EXPECT_EQ(out,
              "eight together True True True\nwipe 200\n"
              "eight together False True True\nwipe 200\n"
              "one after another True True\nwipe 200\n"
              "many closed files of 10 MB written 28 True then an upload 500 True\nwipe 200\n"
              "hard links, then more written 28 True then an upload 500 True\nwipe 200\n"
              "last writes as it ends written 0 True then an upload 500 True\nwipe 200\n"
              "its job log written 28 True then an upload 500 True\nwipe 200\n"
              "sampled True the reserve kept True the folders within True\n"
              "bob served True []\n"
              "images True\n"
              "cy 500 True True True 500\n");
    EXPECT_EQ(cloud.stop(), 0);
}

// The mounts that lie under `state`, and the loop devices of its users' images: none once the
// service has ended (the kernel lets go of a loop device a little after its last unmount).
std::string mounts_and_loops(const std::string& state) {
    return quvenor::testing::python(R"(
import glob, os, subprocess, sys, time
state = os.path.realpath(sys.stdin.read())
mounts = [line.split()[4] for line in open('/proc/self/mountinfo') if line.split()[4].startswith(state + '/')]
def loops():
    return ''.join(subprocess.run(['losetup', '-j', image], capture_output=True, text=True).stdout
                   for image in glob.glob(os.path.join(state, 'spaces', '*.img'))).count('/dev/loop')
deadline = time.time() + 30
while loops() and time.time() < deadline:
    time.sleep(0.1)
print(len(mounts), loops())
)",
                                    state);
}

// A user's file system is made once and attached again by every start, killed or not: what her
// folder held before is moved in, her files stay as they were, and no mount or loop device is
// left once the service has ended.
TEST(CloudServiceBounds, EachUsersFileSystemOutlivesRestartsAndLeavesNoMount) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts(state);
    std::filesystem::create_directories(state + "/users/u1");
    std::ofstream(state + "/users/u1/before.txt") << "from before\n";
    std::vector<std::string> args = {"-foldersize", "16"};
    const std::string files = R"(
ada = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
def get(name):
    return cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': name})
)";
    {
        RunningCloud cloud(state, args);
        if (cloud.counts_folders())
            GTEST_SKIP() << "the service cannot mount a file system for each user here: " << cloud.console();
        EXPECT_EQ(cloud.python(files + R"(
print(cloud.upload('u1', ada, 'kept.bin', b'k' * (5 << 20))[0], get('before.txt'))
print('own file system', os.stat(os.path.join(cloud.statedir, 'users', 'u1')).st_dev != os.stat(cloud.statedir).st_dev)
)"),
                  "200 (200, b'from before\\n')\nown file system True\n");
        EXPECT_EQ(cloud.stop(), 0);
        EXPECT_EQ(mounts_and_loops(state), "0 0\n");
    }
    const std::string again = files + R"(
print(get('kept.bin') == (200, b'k' * (5 << 20)), get('before.txt')[0], cloud.upload('u1', ada, 'more.bin', b'm')[0])
)";
    {
        RunningCloud cloud(state, args);
        EXPECT_EQ(cloud.python(again), "True 200 200\n");
        cloud.kill();
    }
    {
        RunningCloud cloud(state, args);
        EXPECT_EQ(cloud.python(again + "print(get('more.bin'))\n"), "True 200 200\n(200, b'm')\n");
        EXPECT_EQ(cloud.stop(), 0);
        EXPECT_EQ(mounts_and_loops(state), "0 0\n");
    }
    // A larger limit grows her file system, her files kept.
    args = {"-foldersize", "32"};
    {
        RunningCloud cloud(state, args);
        EXPECT_EQ(cloud.python(again + R"(
own = os.statvfs(os.path.join(cloud.statedir, 'users', 'u1'))
print('grown', 16 << 20 < own.f_blocks * own.f_frsize <= 32 << 20, os.stat(os.path.join(cloud.statedir, 'spaces', 'u1.img')).st_size == 32 << 20)
)"),
                  "True 200 200\ngrown True True\n");
        EXPECT_EQ(cloud.stop(), 0);
        EXPECT_EQ(mounts_and_loops(state), "0 0\n");
    }
}

// Ada forks until her sandbox's process limit refuses, and holds what she got; Bob meanwhile
// starts his backend and runs his predictor, which forks too.
const std::string kForks = R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
forked = 0
try:
    while forked < 400:
        if os.fork() == 0:
            time.sleep(60)
            os._exit(0)
        forked += 1
except OSError:
    pass
with open(os.path.join(home, 'forked'), 'w') as f:
    f.write(str(forked))
time.sleep(60)
)";

void one_users_processes_leave_the_others_theirs() {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    add_accounts(state);
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-processes", "100"});
    RunningCloud cloud(state, args);
    const std::string out = cloud.python(kRound + "job = " + core::py::repr_str(kForks) + R"(
ada_job = threading.Thread(target=run_job, args=(job,), daemon=True)
ada_job.start()
deadline = time.time() + 60
while cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'forked'})[0] != 200:
    assert time.time() < deadline and ada_job.is_alive(), 'her job forked nothing'
    time.sleep(0.1)
forked = int(cloud.call('GET', '/users/u1/download', headers={'token': ada}, query={'file': 'forked'})[1])
print('ada bounded', 0 < forked < 100)
print('bob', bob_goes_on())
print('ada ends', cloud.user('u1', ada, 'terminate')[0])
)");
    EXPECT_EQ(out,
              "ada bounded True\n"
              "bob [200, 200, '', 200]\n"
              "ada ends 200\n");
}

TEST(CloudServiceBounds, OneUsersProcessesLeaveTheOthersTheirs) { one_users_processes_leave_the_others_theirs(); }

// The same with the service run by a user that is not root: its sandboxes' processes are its own.
TEST(CloudServiceBounds, OneUsersProcessesLeaveTheOthersTheirsUnderAnotherUser) {
    if (quvenor::testing::ran_unprivileged()) return;
    one_users_processes_leave_the_others_theirs();
}
#endif

}  // namespace
}  // namespace quvenor::cloudservice::testing
