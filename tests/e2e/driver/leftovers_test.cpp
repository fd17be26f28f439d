// What a run killed on the way leaves behind (its cleaned table and validation stub in the current
// folder, their writers' temporaries, its private folder in TMPDIR): the next run removes it, and
// nothing of a run that still goes, nothing a run leaves on purpose and nothing of the user's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

const Lines kTrain = {"f.csv", "-target", "T", "-f", "NN"};

bool eventually(const std::function<bool()>& reached) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!reached()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The current folder's names but f.csv and the login's key (which every run keeps), and TMPDIR's
// entries.
Lines left_in(const Sandbox& box) {
    Lines names;
    for (const std::string& name : box.files()) {
        if (name != "f.csv" && name != ".ostrelle.key") names.push_back(name);
    }
    for (const std::string& entry : box.tmpdir_entries()) names.push_back("TMPDIR/" + entry);
    return names;
}

// The names in `now` that `before` lacks.
Lines added(const Lines& now, const Lines& before) {
    Lines names;
    for (const std::string& name : now) {
        if (std::find(before.begin(), before.end(), name) == before.end()) names.push_back(name);
    }
    return names;
}

// The first name in `names` that begins with `prefix` and ends with `suffix`; empty when none does.
std::string named(const Lines& names, const std::string& prefix, const std::string& suffix) {
    for (const std::string& name : names) {
        if (name.starts_with(prefix) && name.ends_with(suffix)) return name;
    }
    return {};
}

// A file or folder of the user's that looks like a run's.
void write_lookalikes(const Sandbox& box) {
    for (const char* name : {"clean000000000001.csv", "stub000000000001.py", ".stub000000000001.py.abcdef"}) {
        box.write(name, "mine\n");
    }
    fs::create_directory(box.tmpdir() / "quvenor-abcdef");
}

// Whether no process holds the claim files in TMPDIR. A child that a killed run was starting holds
// its parent's descriptors, the claim file's among them, until its own program starts.
bool claims_free(const Sandbox& box) {
    for (const std::string& entry : box.tmpdir_entries()) {
        if (!entry.starts_with(".quvenor-claims-")) continue;
        const int fd = ::open((box.tmpdir() / entry).c_str(), O_RDONLY | O_CLOEXEC);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        if (!free) return false;
    }
    return true;
}

int waited(int pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(DriverE2eLeftovers, TheNextRunRemovesWhatAKilledRunLeft) {
    const struct {
        const char* moment;  // when kill -9 comes
        std::function<bool(const Lines&)> reached;
    } kills[] = {
        {"the cleaned table written", [](const Lines& left) { return !named(left, "clean", ".csv").empty(); }},
        {"the model state in the private folder",
         [](const Lines& left) { return !named(left, "TMPDIR/quvenor-", "/model.okt").empty(); }},
        {"the validation stub written", [](const Lines& left) { return !named(left, "stub", ".py").empty(); }},
    };
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.moment);
        Sandbox box;
        box.write("f.csv", f_csv());
        write_lookalikes(box);
        const Lines users = left_in(box);
        const int pid = box.start(kTrain, (box.tmpdir().parent_path() / "output.txt").string());
        const bool reached = eventually([&] { return kill.reached(added(left_in(box), users)); });
        // The cleaned table's writer killed at work leaves its temporary file as well.
        const std::string cleaned = named(added(left_in(box), users), "clean", ".csv");
        if (!cleaned.empty()) box.write("." + cleaned + ".zz9zz9", "half\n");
        ::kill(pid, SIGKILL);
        waited(pid);
        ASSERT_TRUE(reached);
        ASSERT_TRUE(eventually([&] { return claims_free(box); }));
        EXPECT_NE(named(added(left_in(box), users), "TMPDIR/quvenor-", ""), "");

        // A clean-only run removes all that; what it leaves on purpose stays, the next run too.
        const RunResult clean_only = box.run({"f.csv", "-target", "T", "-cleanonly"});
        ASSERT_EQ(clean_only.status, 0) << clean_only.out << clean_only.err;
        const Lines kept = added(left_in(box), users);
        ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(kept);
        EXPECT_EQ(kept[0], "clean.state");
        EXPECT_TRUE(kept[1].starts_with("clean") && kept[1].ends_with(".csv") && kept[1] != cleaned) << kept[1];
        EXPECT_EQ(box.run({"-version"}).status, 0);
        EXPECT_EQ(added(left_in(box), users), kept);
    }
}

TEST(DriverE2eLeftovers, ARunBesideAnotherLeavesItsFilesAlone) {
    Sandbox box;
    box.write("f.csv", f_csv());
    const int pid = box.start(kTrain, (box.tmpdir().parent_path() / "output.txt").string());
    ASSERT_TRUE(eventually([&] { return !named(left_in(box), "TMPDIR/quvenor-", "/model.okt").empty(); }));
    const std::string cleaned = named(left_in(box), "clean", ".csv");
    const RunResult beside = box.run({"-version"});
    EXPECT_EQ(beside.status, 0);
    EXPECT_TRUE(box.exists(cleaned)) << cleaned;
    EXPECT_EQ(waited(pid), 0) << box.read("../output.txt");
    EXPECT_TRUE(box.exists("a.py"));
    EXPECT_EQ(run_temporaries(box), Lines{});
    EXPECT_EQ(box.tmpdir_entries(), Lines{});
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
