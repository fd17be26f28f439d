#include "core/claims.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::core::claims {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

Names entries(const fs::path& folder) {
    Names names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        names.push_back(name.starts_with("tmp/.quvenor-claims-") ? "tmp/.quvenor-claims-" : name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A child that claims `paths` and then ends at once, as a killed run does (nothing released), or,
// with the pipes `ready` and `hold`, that says on `ready` that it has claimed them and ends only
// once `hold` ends (its writer closed, by the parent's end too): a run that is still going.
pid_t claimant(const Names& paths, const int* ready = nullptr, const int* hold = nullptr) {
    const pid_t child = ::fork();
    if (child != 0) {
        if (ready) ::close(ready[1]);
        if (hold) ::close(hold[0]);
        return child;
    }
    start();
    for (const std::string& path : paths) claim(path);
    char byte = 'x';
    if (ready) (void)::write(ready[1], &byte, 1);
    if (hold) {
        ::close(hold[1]);
        (void)::read(hold[0], &byte, 1);
    }
    ::_exit(0);
}

// The claims of a run gone without ending go with the next run's start; those of a run that still
// goes, what no run claims and what the next run claims stay.
TEST(Claims, TheNextStartRemovesWhatARunGoneWithoutEndingClaimed) {
    testing::TempDir dir;
    const testing::ScopedEnv tmpdir("TMPDIR", dir.file("tmp"));
    for (const char* folder : {"work", "tmp/quvenor-zz9zz9", "tmp/quvenor-user01"}) fs::create_directories(dir.path() / folder);
    for (const char* name : {"work/clean1.csv", "work/.clean1.csv.zz9zz9", "tmp/quvenor-zz9zz9/model.okt",
                             "work/clean2.csv", "work/.clean2.csv.zz9zz9", "tmp/quvenor-user01/notes", "work/clean3.csv"}) {
        dir.write(name, "x");
    }
    const auto claim_files = [&dir] {
        const Names names = entries(dir.path());
        return std::count(names.begin(), names.end(), "tmp/.quvenor-claims-");
    };
    // The run that goes on first: the killed run's start would otherwise take the other's claims.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t going = claimant({dir.file("work/clean2.csv")}, ready, hold);
    char byte = 'x';
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const pid_t killed = claimant({dir.file("work/clean1.csv"), dir.file("tmp/quvenor-zz9zz9"), dir.file("work/gone.py")});
    ::waitpid(killed, nullptr, 0);
    ASSERT_EQ(claim_files(), 2);

    start();
    claim(dir.file("work/clean3.csv"));
    const Names kept = {"tmp", "tmp/quvenor-user01", "tmp/quvenor-user01/notes", "work", "work/.clean2.csv.zz9zz9",
                        "work/clean2.csv", "work/clean3.csv"};
    Names expected = kept;
    expected.insert(expected.end(), 2, "tmp/.quvenor-claims-");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);

    release();
    ::close(hold[1]);
    ::waitpid(going, nullptr, 0);
    start();  // the run that went on ended without releasing: its claims go now
    release();
    EXPECT_EQ(entries(dir.path()), (Names{"tmp", "tmp/quvenor-user01", "tmp/quvenor-user01/notes", "work",
                                          "work/clean3.csv"}));
}

}  // namespace
}  // namespace quvenor::core::claims
