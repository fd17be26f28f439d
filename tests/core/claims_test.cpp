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
// with `hold`, only once the parent closes the pipe: a run that is still going.
pid_t claimant(const Names& paths, int hold = -1) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    start();
    for (const std::string& path : paths) claim(path);
    char ignored;
    if (hold >= 0) (void)::read(hold, &ignored, 1);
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
    const pid_t killed = claimant({dir.file("work/clean1.csv"), dir.file("tmp/quvenor-zz9zz9"), dir.file("work/gone.py")});
    ::waitpid(killed, nullptr, 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t going = claimant({dir.file("work/clean2.csv")}, pipe_fds[0]);
    ::close(pipe_fds[0]);
    const auto claim_files = [&dir] {
        const Names names = entries(dir.path());
        return std::count(names.begin(), names.end(), "tmp/.quvenor-claims-");
    };
    while (claim_files() < 2) ::usleep(10000);

    start();
    claim(dir.file("work/clean3.csv"));
    const Names kept = {"tmp", "tmp/quvenor-user01", "tmp/quvenor-user01/notes", "work", "work/.clean2.csv.zz9zz9",
                        "work/clean2.csv", "work/clean3.csv"};
    Names expected = kept;
    expected.insert(expected.end(), 2, "tmp/.quvenor-claims-");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir.path()), expected);

    release();
    ::close(pipe_fds[1]);
    ::waitpid(going, nullptr, 0);
    start();  // the run that went on ended without releasing: its claims go now
    release();
    EXPECT_EQ(entries(dir.path()), (Names{"tmp", "tmp/quvenor-user01", "tmp/quvenor-user01/notes", "work",
                                          "work/clean3.csv"}));
}

}  // namespace
}  // namespace quvenor::core::claims
