/*
 * Runs the Python probes against fake interpreters, so the answers depend on a shell script's exit
 * status and not on what the machine has installed. FakePython writes the script under the name
 * the probes look up, and ScopedEnv puts its folder first on PATH while a case runs.
 */
#include "client/probes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor::client::probes;

// A folder whose only program is a fake interpreter running `script` as a shell script.
struct FakePython {
    explicit FakePython(const std::string& script) : path(dir.path().string()) {
        const std::string file = dir.write(python_interpreter(), "#!/bin/sh\n" + script);
        ::chmod(file.c_str(), 0755);
    }
    // Must stay declared before path: members are initialised in this order, and path is read from
    // dir.
    quvenor::testing::TempDir dir;
    std::string path;
};

TEST(MeterProbes, AskTheInterpreterOnThePath) {
    struct Case {
        const char* script;
        bool numpy;
        bool pip;
    };
    // hasPIP() passes -m as the first argument, while python_runs() passes its code as the second,
    // so a script can fail one and pass the other. In the last row the script kills itself, and
    // death by a signal must count as false.
    const Case cases[] = {
        {"exit 0\n", true, true},
        {"exit 1\n", false, false},
        {"[ \"$1\" = -m ] && exit 0\n[ \"$2\" = 'import numpy' ] && exit 1\nexit 0\n", false, true},
        {"[ \"$1\" = -m ] && exit 3\nexit 0\n", true, false},
        {"kill -9 $$\n", false, false},
    };
    for (const Case& c : cases) {
        FakePython fake(c.script);
        quvenor::testing::ScopedEnv path("PATH", fake.path + ":/bin:/usr/bin");
        EXPECT_EQ(python_runs("import numpy"), c.numpy) << c.script;
        EXPECT_EQ(hasPIP(), c.pip) << c.script;
    }
}

TEST(MeterProbes, NoInterpreterAndAHangingOneAnswerFalse) {
    quvenor::testing::TempDir empty;
    {
        quvenor::testing::ScopedEnv path("PATH", empty.path().string());
        EXPECT_FALSE(hasPIP());
    }
    // With exec the sleep takes over the shell's own process, so the process the probe started is
    // the one that hangs.
    FakePython fake("exec sleep 30\n");
    quvenor::testing::ScopedEnv path("PATH", fake.path + ":/bin:/usr/bin");
    // The fake would exit 0 after its sleep: only the time limit makes the answer false.
    EXPECT_FALSE(python_runs("pass", std::chrono::milliseconds(200)));
}

}  // namespace
