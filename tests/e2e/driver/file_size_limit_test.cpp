// Under a file-size limit (ulimit -f) a write that would pass it fails with "[Errno 27] File too
// large" through the failure path of the step that writes, as in Python, and leaves nothing torn:
// quvenor's cleaned table and predictor, an upload to quvenor-cloud and a job of the backend
// server it starts; neither server ends.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cloudservice/cloud_harness.hpp"
#include "core/files.hpp"
#include "e2e/driver/driver_run.hpp"
#include "support/paths.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using Lines = std::vector<std::string>;

// A table of `rows` distinct rows of f.csv's shape.
std::string table(int rows) {
    std::string text = "a,b,T,c\n";
    for (int i = 0; i < rows; ++i) {
        const int c = (i * 53) % 997;
        text += std::to_string(i) + "," + std::to_string(i % 7) + "," + (i % 1000 + c > 1000 ? "no" : "yes") + "," +
                std::to_string(c) + "\n";
    }
    return text;
}

TEST(DriverE2eFileSizeLimit, AWriteOverTheLimitFailsItsStepAndLeavesNothing) {
    const struct {
        int rows;
        Lines options;
        unsigned long long limit;
        int status;
        std::string critical;
    } cases[] = {
        {8000, {}, 64 * 1024, 50, "50 Error: [Errno 27] File too large: 'clean"},
        {200, {"-novalidation"}, 16 * 1024, 231, "999 Error [Errno 27] File too large: 'a.py'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.critical);
        Sandbox box;
        box.write("t.csv", table(c.rows));
        RunOptions limited;
        limited.file_size_limit = c.limit;
        const RunResult r = box.run(with({"t.csv", "-target", "T", "-f", "DT", "-y", "-json", "r.json"}, c.options), limited);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const Lines critical = criticals(box.report());
        ASSERT_EQ(critical.size(), 1u) << r.out;
        EXPECT_TRUE(critical[0].starts_with(c.critical)) << critical[0];
        EXPECT_EQ(box.files(), (Lines{".ostrelle.key", "r.json", "t.csv"}));
        EXPECT_EQ(box.tmpdir_entries(), Lines{});
    }
}

TEST(DriverE2eFileSizeLimit, ServersAnswerAWriteOverTheLimitAndServeOn) {
    TempDir dir;
    const std::string state = dir.file("state");
    ASSERT_EQ(cloudservice::testing::run_cloud({"-statedir", state, "-adduser", "ada@example.org"}, "ada\n").out, "u1\n");
    // The service, and the backends it starts, under a limit of 32 KiB.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{32 * 1024, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    cloudservice::testing::RunningCloud cloud(
        state, {"-backend", quvenor::testing::build_dir() + "/ostrelle-server"});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    const std::string out = cloud.python(R"(
import os
token = cloud.email_login('ada@example.org', md5('ada'))[1]['token']
folder = os.path.join(cloud.statedir, 'users', 'u1')
status, reply = cloud.upload('u1', token, 'big.csv', b'1,2\n' * 16384)
print('upload', status, reply)
print('left', sorted(os.listdir(folder)))
print('ping', cloud.json('GET', '/ping')[0])
rows = ''.join('%d,%d,%d\n' % ((i * 37) % 100, (i * 61) % 100, 1 if (i * 37) % 100 + (i * 61) % 100 > 100 else 0)
               for i in range(3000))
print('table', cloud.upload('u1', token, 'clean.csv', rows.encode())[0])
backend = cloud.backend(cloud.user('u1', token, 'startrpc')[1]['rpcport'])
# The split's job fails on its tables (its log says why); the call and the server live on.
print('split', backend.splittrainval(token, 'clean.csv', 'train.csv', 'val.csv', False, False, -1))
print('about', backend.about().split()[0])
print('after', sorted(name for name in os.listdir(folder) if not name.endswith('.log')),
      open(os.path.join(folder, 'clean.csv')).read() == rows)
)");
    EXPECT_EQ(out,
              "upload 500 {'error': 'the file could not be stored'}\n"
              "left []\n"
              "ping 200\n"
              "table 200\n"
              "split True\n"
              "about Ostrelle(tm)\n"
              "after ['clean.csv'] True\n");
    EXPECT_NE(core::files::read_file(state + "/logs/u1.log").find("[Errno 27] File too large"), std::string::npos);
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
