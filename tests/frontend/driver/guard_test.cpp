// The guard around the run's main work: the 999 text, what passes through unchanged, and the
// temporary files removed on every way out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/errors.hpp"
#include "frontend/driver/guard.hpp"
#include "runreport/run_report.hpp"
#include "runreport/session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::frontend::driver {
namespace {

namespace fs = std::filesystem;
using testing::InFolder;
using testing::TempDir;

// Runs small work functions inside guarded and checks two things: how control comes out, and which
// files are left. The constructor lays out the two temporaries, a merged table and an output
// program in a fresh current folder, and outcome() turns whatever leaves the guard into a short
// text. Tests vary the work, the wrote_mergedfiles flag or the folder's permissions before calling
// it. Since the guard deletes files, a test that calls it again has to write them again first.
class DriverSpineGuard : public ::testing::Test {
protected:
    DriverSpineGuard() : in_(dir_.path()), run_(platform_) {
        // The names are relative, so the guard looks for them in whatever folder is current when
        // it runs.
        run_.files = {.cleanfile = "clean123.csv", .stubfile = "stub123.py"};
        for (const char* name : {"clean123.csv", "stub123.py", "mergedfiles.csv", "a.py"}) dir_.write(name, "x\n");
    }

    // What the guard let out: "return", "exit <status>", "interrupt" or "failure <kind>".
    std::string outcome(const std::function<void()>& work) {
        // The catches sort the exits: a stop keeps its status, an interrupt stays an interrupt,
        // and a core::Error that comes out of the guard is reported by its kind. ExitRequest{52}
        // gives "exit 52".
        try {
            guarded(run_, work);
            return "return";
        } catch (const core::ExitRequest& request) {
            return "exit " + std::to_string(request.status);
        } catch (const core::Interrupted&) {
            return "interrupt";
        } catch (const core::Error& e) {
            return "failure " + e.kind();
        }
    }

    bool exists(const char* name) const { return fs::exists(dir_.path() / name); }

    // Members are built in this order and destroyed in reverse: in_ needs the path of dir_, and
    // run_ is built on platform_, so moving a declaration would use a member that does not exist
    // yet.
    TempDir dir_;
    InFolder in_;
    runreport::FreshRunReport report_;
    Platform platform_;
    DriverRun run_;
};

TEST_F(DriverSpineGuard, EveryWayOutRemovesTheTemporariesAndKeepsTheOutput) {
    struct Case {
        const char* name;
        std::function<void()> work;
        const char* outcome;
    } cases[] = {
        {"normal end", [] {}, "return"},
        {"early stop", [] { throw core::ExitRequest{0}; }, "exit 0"},
        {"stop with status", [] { throw core::ExitRequest{52}; }, "exit 52"},
        {"interrupt", [] { throw core::Interrupted{}; }, "interrupt"},
        {"failure", [] { throw core::ValueError("bad"); }, "exit 999"},
    };
    for (const auto& c : cases) {
        // The previous case removed these files, so without writing them again the later checks
        // would pass on files that were never there.
        for (const char* name : {"clean123.csv", "stub123.py"}) dir_.write(name, "x\n");
        // The flag tells the guard that the run wrote the merged table itself; only then may it be
        // deleted.
        run_.wrote_mergedfiles = true;
        dir_.write("mergedfiles.csv", "x\n");
        // A stop passes with its own status, while the ValueError becomes a stop with status 999.
        EXPECT_EQ(outcome(c.work), c.outcome) << c.name;
        EXPECT_FALSE(exists("clean123.csv")) << c.name;
        EXPECT_FALSE(exists("stub123.py")) << c.name;
        EXPECT_FALSE(exists("mergedfiles.csv")) << c.name;
        EXPECT_TRUE(exists("a.py")) << c.name;
    }
    // Only the failure left a message.
    ASSERT_EQ(runreport::messages().size(), 1u);
}

TEST_F(DriverSpineGuard, FailureBecomesCritical999WithItsTextAndNoColon) {
    // Error number 2 stands for a missing file, and OSError builds its text from the number and
    // the name.
    EXPECT_EQ(outcome([] { throw core::OSError(2, "x.csv"); }), "exit 999");
    ASSERT_EQ(runreport::messages().size(), 1u);
    const runreport::Message& m = runreport::messages()[0];
    EXPECT_EQ(m.mtype(), "CRITICAL");
    EXPECT_EQ(m.level(), 999);
    // The word "Error" is followed straight by the failure's text, while the attached error keeps
    // that text without the word.
    EXPECT_EQ(m.blurb(), "Error [Errno 2] No such file or directory: 'x.csv'");
    EXPECT_EQ(m.error().text(), "[Errno 2] No such file or directory: 'x.csv'");
    EXPECT_EQ(runreport::get_critical_exit_code(), core::Value(999));
}

TEST_F(DriverSpineGuard, AUsersMergedFileAndMissingTemporariesAreLeftAlone) {
    fs::remove(dir_.path() / "clean123.csv");
    fs::remove(dir_.path() / "stub123.py");
    // With the flag off, the merged table from the constructor counts as the user's own file.
    run_.wrote_mergedfiles = false;
    // Temporaries that are already gone are no failure: the guard returns as usual and leaves no
    // message.
    EXPECT_EQ(outcome([] {}), "return");
    EXPECT_TRUE(exists("mergedfiles.csv"));
    EXPECT_TRUE(runreport::messages().empty());
}

TEST_F(DriverSpineGuard, AFailingRemovalReplacesTheWayOut) {
    // Root can delete files whatever the permission bits say, so the check means something only in
    // an unprivileged process.
    if (testing::ran_unprivileged()) return;
    fs::create_directory(dir_.path() / "ro");
    // The run's relative names now lead to the copies in ro, not to those from the constructor.
    const InFolder inner(dir_.path() / "ro");
    dir_.write("ro/clean123.csv", "x\n");
    dir_.write("ro/stub123.py", "x\n");
    // Deleting a file needs write permission on its folder. Read and execute remain, so the file
    // is still found and its removal is what fails.
    fs::permissions(dir_.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // The stop with status 0 is lost: the failure of the clean-up takes its place and is not
    // turned into a 999.
    EXPECT_EQ(outcome([] { throw core::ExitRequest{0}; }), "failure PermissionError");
    // Write permission comes back so that the temporary folder can be emptied afterwards.
    fs::permissions(dir_.path() / "ro", fs::perms::owner_all);
    // The stub comes after the cleaned table, so it was not reached.
    EXPECT_TRUE(exists("ro/stub123.py"));
}

}  // namespace
}  // namespace quvenor::frontend::driver
