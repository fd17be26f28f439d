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
    RunningCloud cloud(state, args);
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
    RunningCloud cloud(state, args);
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

TEST(CloudServiceBounds, AJobThatTakesTheReserveIsStoppedAndTheServiceKeepsItsFiles) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    const auto launcher = on_a_tmpfs_of_its_own(state, "96m", kAccounts);
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "1024", "-reserve", "48"});
    RunningCloud cloud(state, args, {}, launcher);
    // While her file holds the file system under the reserve, the others log in, and their
    // uploads and starts wait; once she has removed it, they go on.
    const std::string out = python_of(cloud, kRound + "job = " + core::py::repr_str(kFill) + R"(
print('ada', run_job(job))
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

// The reserve is looked at on its own: however long the walks of the folders take (hers holds
// 150,000 files, some 0.1 s of walking each second here), the job that takes the disk under the
// reserve is stopped within a few tenths of a second, and the others are served beside it.
const std::string kFastFill = R"(
import os, sys, time
home = os.path.dirname(sys.argv[1])
with open(os.path.join(home, 'fill'), 'wb') as f:
    for _ in range(600):
        f.write(b'x' * (1 << 20))
        f.flush()
        time.sleep(0.004)
)";

TEST(CloudServiceBounds, TheReserveIsKeptBesideTheWalksOfLargeFolders) {
    quvenor::testing::TempDir dir;
    const std::string state = dir.file("state");
    const auto seed_folder = std::filesystem::path(state + ".seed/users/u1/many");
    std::filesystem::create_directories(seed_folder);
    for (int i = 0; i < 150000; ++i) std::ofstream(seed_folder / std::to_string(i));
    const auto launcher = on_a_tmpfs_of_its_own(state, "448m", kAccounts);
    if (launcher.empty()) GTEST_SKIP() << "no mount namespace of its own here";
    std::vector<std::string> args = kRealBackend;
    args.insert(args.end(), {"-foldersize", "1024", "-reserve", "96"});
    RunningCloud cloud(state, args, {}, launcher);
    const std::string out = python_of(cloud, kRound + "job = " + core::py::repr_str(kFastFill) + R"(
bob = Bystander(cloud, 'bob@example.org', 'bob', 'u2')
print('ada', run_job(job))
free = os.statvfs(cloud.statedir)
print('the reserve mostly kept', free.f_bavail * free.f_frsize > (48 << 20))
print('told', cloud.user('u1', ada, 'stopcause')[1]['stopped'].endswith(
    'MiB that the service keeps for itself and the other users; remove files from the folder first'))
print('ada wipes', cloud.user('u1', ada, 'wipe')[0])
rounds, failures, longest = bob.stop()
print('bob', rounds > 0, [f for f in failures if not (f[0] == 'upload' and 'nearly full' in f[2])], longest < 2.0)
)");
    EXPECT_EQ(out, "ada stopped\nthe reserve mostly kept True\ntold True\nada wipes 200\nbob True [] True\n");
    EXPECT_NE(job_log(seen_state(cloud)).find("MiB that the service keeps for itself and the other users"),
              std::string::npos);
    EXPECT_EQ(cloud.stop(), 0);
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
