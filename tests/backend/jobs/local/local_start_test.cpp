/*
 * Checks the set-up for a single local user. LocalUserStore derives one user from a temp folder
 * and a process id and accepts whatever token it is given. Until init has run, the backend refuses
 * to perform an operation; afterwards it runs jobs and logs them under that user's name.
 */
#include "backend/jobs/local/local_start.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "backend/engine/engine.hpp"
#include "backend/jobs/operation_names.hpp"
#include "core/pytext.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::jobs {
namespace {

// Prints nothing, so an operation that answers its job's output answers an empty string.
int silent(const std::vector<std::string>&, core::commands::JobIO&) { return 0; }

TEST(JobsLocalStart, TheOneUserLivesInTheTempFolderAndEveryTokenPasses) {
    const LocalUserStore store("/tmp", 4242);
    EXPECT_EQ(store.usersdir(), "/tmp/local4242");
    // Comparing the printed form checks the order of the keys as well as their values.
    EXPECT_EQ(core::py::repr(store.authenticate_token("")),
              "{'valid': True, 'token': '', 'userid': 'local4242', 'userdir': '/tmp/local4242', "
              "'email': 'local@localhost', 'key': ''}");
    EXPECT_EQ(core::py::repr(store.authenticate_token("abc")["token"]), "'abc'");
    // Joined as text: a trailing separator stays doubled.
    EXPECT_EQ(LocalUserStore("/tmp/", 7).usersdir(), "/tmp//local7");
}

TEST(JobsLocalStart, InitSetsUpTheBackendAndWarnsWithoutAGpu) {
    // Each command name leads to the same silent function, so no real model file is needed.
    Backend backend([](std::string_view) -> core::commands::CommandFn { return silent; });
    EXPECT_EQ(backend.about(), "Ostrelle(tm) Backend v0.991");
    EXPECT_THROW(backend.perform(ops::printModel, "t", {std::string("model.pt")}), core::RuntimeError);

    ::quvenor::testing::TempDir dir;
    std::ostringstream out;
    init(backend, dir.path().string(), out);
    // The expected text depends on the machine, so the test asks for the GPU itself and passes
    // with or without one.
    EXPECT_EQ(out.str(), quvenor::engine::cuda_available()
                             ? ""
                             : "WARNING: Could not detect a GPU. Neural Network generation will be slow.\n");
    // Every token passes; the job log is local<pid>.log beside the working folder.
    EXPECT_EQ(backend.perform(ops::printModel, "any", {std::string("model.pt")}), core::Value(""));
    const std::string userid = "local" + std::to_string(LocalUserStore::current_pid());
    EXPECT_TRUE(std::filesystem::exists(dir.file(userid + ".log")));
    // Only the log appears; no folder with the user's name is made next to it.
    EXPECT_FALSE(std::filesystem::exists(dir.file(userid)));
}

}  // namespace
}  // namespace quvenor::jobs
