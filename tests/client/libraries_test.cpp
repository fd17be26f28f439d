// The libraries a local run needs, with fake interpreters on PATH and with Debian's own.
#include "client/local/libraries.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/engine/engine.hpp"
#include "client/probes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using quvenor::client::probes::checkLibraries;
using Names = std::vector<std::string>;

TEST(ClientLibraries, MissingOnesInTheirOrderWithInstallerNames) {
    struct Case {
        const char* script;
        Names missing;
    };
    const Case cases[] = {
        {"exit 0\n", {}},
        {"[ \"$2\" = 'import numpy' ] && exit 1\nexit 0\n", {"numpy"}},
        {"echo 'ImportError: libfoo.so' >&2\nexit 1\n", {"numpy"}},
    };
    for (const Case& c : cases) {
        quvenor::testing::TempDir dir;
        const std::string file = dir.write(quvenor::client::probes::python_interpreter(), "#!/bin/sh\n" + std::string(c.script));
        ::chmod(file.c_str(), 0755);
        quvenor::testing::ScopedEnv path("PATH", dir.path().string() + ":/bin:/usr/bin");
        EXPECT_EQ(checkLibraries(true), c.missing) << c.script;  // the network library is always found
    }
}

// A question that could not be answered is no missing library: it fails, naming what failed.
TEST(ClientLibraries, ACheckThatCannotBeAnsweredFailsNamingTheCause) {
    const struct {
        const char* script;
        const char* says;
    } cases[] = {
        {"echo 'OSError: [Errno 24] Too many open files' >&2\nexit 1\n", "failed: OSError: [Errno 24] Too many open files"},
        {"echo MemoryError >&2\nexit 1\n", "failed: MemoryError"},
        {"kill -9 $$\n", "was ended by signal 9"},
    };
    for (const auto& c : cases) {
        quvenor::testing::TempDir dir;
        const std::string file = dir.write(quvenor::client::probes::python_interpreter(), "#!/bin/sh\n" + std::string(c.script));
        ::chmod(file.c_str(), 0755);
        quvenor::testing::ScopedEnv path("PATH", dir.path().string() + ":/bin:/usr/bin");
        try {
            checkLibraries(true);
            ADD_FAILURE() << "no failure for " << c.script;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("import numpy"), std::string::npos) << e.what();
        }
    }
}

// The interpreter hears one question a run, however often the run asks: numpy once, scikit-learn
// (which nothing here imports) never.
TEST(ClientLibraries, NumpyIsAskedOnceAndScikitLearnNever) {
    quvenor::testing::TempDir dir;
    const std::string asked = dir.file("asked");
    const std::string file = dir.write(quvenor::client::probes::python_interpreter(),
                                       "#!/bin/sh\necho \"$2\" >> '" + asked + "'\n[ \"$2\" != 'import sklearn' ]\n");
    ::chmod(file.c_str(), 0755);
    quvenor::testing::ScopedEnv path("PATH", dir.path().string() + ":/bin:/usr/bin");
    EXPECT_EQ(checkLibraries(true), Names{});
    EXPECT_EQ(checkLibraries(true), Names{});
    EXPECT_TRUE(quvenor::client::probes::numpy_loads());
    EXPECT_EQ(dir.read("asked"), "import numpy\n");
}

TEST(ClientLibraries, DebiansInterpreterHasThemAll) {
    quvenor::testing::ScopedEnv path("PATH", "/usr/bin:/bin");
    EXPECT_EQ(checkLibraries(true), Names{});
    // The network library was found without loading it into this process.
    EXPECT_FALSE(quvenor::engine::module_loaded());
}

}  // namespace
