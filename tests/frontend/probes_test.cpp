// The front end's capability probes: answers and their debug records, with fake interpreters.
#include "frontend/probes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/probes.hpp"
#include "core/log.hpp"
#include "frontend/zmk_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor;
namespace probes = frontend::probes;

// Checks each probe by its answer and by the text it logs, with the interpreter replaced by a
// shell script found through PATH. ZmkRecords collects the log text while it lives, and FakePython
// holds the script's folder and the changed PATH. Both act on state of the whole process, the
// logger and the environment, so tests keep them as local objects.
struct ZmkRecords {
    ZmkRecords() : handler(std::make_shared<core::log::Handler>([this](std::string_view t) { text += t; })) {
        logger.set_level(core::log::DEBUG);
        logger.add_handler(handler);
    }
    ~ZmkRecords() {
        logger.remove_handler(handler);
        logger.set_level(core::log::NOTSET);
    }
    // A reference to the logger the probes share, which is why the destructor has to take the
    // handler off: the handler writes into this object's text.
    core::log::Logger& logger = frontend::zmk_state::logger();
    std::string text;
    std::shared_ptr<core::log::Handler> handler;
};

// A folder on PATH whose interpreter runs `script` as a shell script.
struct FakePython {
    explicit FakePython(const std::string& script) {
        const std::string file = dir.write(client::probes::python_interpreter(), "#!/bin/sh\n" + script);
        ::chmod(file.c_str(), 0755);
    }
    quvenor::testing::TempDir dir;
    // Declared after dir because it uses its path. The folder stands first, so the fake is found
    // before an installed interpreter.
    quvenor::testing::ScopedEnv path{"PATH", dir.path().string() + ":/bin:/usr/bin"};
};

TEST(FrontendProbes, InterpreterProbesAnswerAndLogEachCall) {
    struct Case {
        const char* script;
        bool numpy, packager;
    };
    // "$2" is the import statement the probe passes, so a script can answer by module. The last
    // script ends by a signal instead of an exit code, which must count as a failed import.
    const Case cases[] = {
        {"exit 0\n", true, true},
        {"[ \"$2\" = 'import numpy' ] && exit 0\nexit 1\n", true, false},
        {"[ \"$2\" = 'import PyInstaller.__main__' ] && exit 0\nexit 1\n", false, true},
        {"kill -9 $$\n", false, false},
    };
    for (const Case& c : cases) {
        FakePython fake(c.script);
        ZmkRecords records;
        // The answer is remembered between calls, yet it must not carry over to the next case,
        // whose script may answer otherwise.
        EXPECT_EQ(probes::hasNumpy(), c.numpy) << c.script;
        EXPECT_EQ(probes::hasNumpy(), c.numpy) << c.script;
        EXPECT_EQ(probes::canExe(), c.packager) << c.script;
        const std::string numpy = c.numpy ? "numpy imported\n" : "numpy failed import\n";
        EXPECT_EQ(records.text, numpy + numpy +
                                    (c.packager ? "PyInstaller.__main__ imported\n"
                                                : "PyInstaller.__main__ failed import\n"));
    }
}

TEST(FrontendProbes, NumpyIsAskedOncePerRunAndLoggedAtEachCall) {
    quvenor::testing::TempDir dir;
    const std::string asked = dir.file("asked");
    FakePython fake("echo \"$2\" >> '" + asked + "'\n");
    ZmkRecords records;
    EXPECT_TRUE(probes::hasNumpy());
    EXPECT_TRUE(probes::hasNumpy());
    // The script adds a line at each start, so two calls with one line show that the second did
    // not start it.
    EXPECT_EQ(dir.read("asked"), "import numpy\n");
    EXPECT_EQ(records.text, "numpy imported\nnumpy imported\n");
}

TEST(FrontendProbes, NoInterpreterIsAFalseAnswer) {
    quvenor::testing::TempDir empty;
    quvenor::testing::ScopedEnv path("PATH", empty.path().string());
    EXPECT_FALSE(probes::hasNumpy());
}

TEST(FrontendProbes, BuildProbesAndTheirRecords) {
    ZmkRecords records;
    EXPECT_TRUE(probes::canRemote());  // this build's libcurl speaks TLS
    EXPECT_TRUE(probes::canLocal());   // the default build holds the local backend
    EXPECT_EQ(records.text, "requests imported\ncanlocal() is true\n");
}

}  // namespace
