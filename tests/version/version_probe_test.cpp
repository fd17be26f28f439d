// The branch probe in throw-away repositories, and the run-time lookup of the version text.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "version/version_text.hpp"
#include "version/zmk_version.hpp"

namespace quvenor::version {
namespace {

using testing::InFolder;
using testing::ScopedEnv;

// Tests how the branch is read from git in throw-away repositories, and in what order the version
// text is looked up. The fixture's environment guards keep the host's branch variable, git
// settings and surrounding repositories out, and its helpers build history in one temporary
// folder. Each probe then enters that folder and asks a new ZmkVersion, so a result follows the
// repository's state at that moment. The lookup test needs no repository: it adds files to a
// folder step by step and checks both the returned text and the log records.
class VersionGitProbe : public ::testing::Test {
protected:
    void SetUp() override {
        if (!core::process::which("git")) GTEST_SKIP() << "git is not installed";
    }

    // The ASSERT inside returns from this helper alone, so after a failed command the calling test
    // carries on with its next step.
    void git(const std::vector<std::string>& args, bool must_succeed = true) const {
        // These settings apply to one command and must stand before the subcommand. They give
        // commits an identity, switch signing off, and fix the first branch as main, which a later
        // checkout relies on.
        std::vector<std::string> argv = {"git", "-c", "user.name=Builder", "-c", "user.email=b@example.invalid",
                                         "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
        argv.insert(argv.end(), args.begin(), args.end());
        core::process::Options options;
        options.cwd = repo_.path().string();
        auto result = core::process::run(argv, options);
        if (must_succeed) {
            ASSERT_TRUE(result.ok()) << result.err;
        }
    }

    void commit(const std::string& file, const std::string& content) const {
        repo_.write(file, content);
        git({"add", file});
        git({"commit", "-q", "-m", "change " + file});
    }

    std::string branch() const {
        // ZmkVersion is given no path, so the repository it sees is that of the current folder.
        InFolder inside(repo_.path());
        return ZmkVersion().branch();
    }

    // A BRANCH_NAME from the build machine would decide the branch instead of git.
    ScopedEnv no_branch_name_{"BRANCH_NAME", std::nullopt};
    // Git stops its upward search here, so a repository that holds the temporary folder is not
    // found.
    ScopedEnv ceiling_{"GIT_CEILING_DIRECTORIES", std::filesystem::temp_directory_path().string()};
    ScopedEnv no_global_config_{"GIT_CONFIG_GLOBAL", "/dev/null"};
    testing::TempDir repo_;
};

TEST_F(VersionGitProbe, NamesTheBranchTheTagOrTheMerge) {
    EXPECT_EQ(branch(), "");  // no repository yet: the tag command prints nothing

    git({"init", "-q"});
    commit("a.txt", "one\n");
    git({"tag", "v1.006"});
    // Three commits on top of the tag give the distance 3 in the expected v1.006-3-g text.
    for (const char* text : {"two\n", "three\n", "four\n"}) commit("a.txt", text);
    git({"checkout", "-q", "-b", "feature-x"});
    EXPECT_EQ(branch(), "feature-x");

    git({"checkout", "-q", "--detach", "HEAD"});
    const std::string detached = branch();
    // The commit hash after the g differs from run to run, so only the prefix is compared.
    EXPECT_EQ(detached.rfind("v1.006-3-g", 0), 0u) << detached;
    {
        InFolder inside(repo_.path());
        EXPECT_EQ(ZmkVersion().get_release_stage(), "prod");
    }

    // Both branches now change the single line of a.txt, which makes the merge below stop with a
    // conflict and a failing status.
    git({"checkout", "-q", "main"});
    commit("a.txt", "main side\n");
    git({"checkout", "-q", "feature-x"});
    commit("a.txt", "feature side\n");
    git({"merge", "-q", "main"}, false);  // conflicts, leaving the merge in progress
    EXPECT_EQ(branch(), "MERGE");
}

TEST_F(VersionGitProbe, WithoutGitTheBranchIsUnknown) {
    // SetUp has already looked for git with the real PATH, so the test is not skipped here. A git
    // that cannot be started gives "unknown", unlike the empty text of a folder without a
    // repository.
    ScopedEnv no_path("PATH", "/nonexistent");
    InFolder inside(repo_.path());
    ZmkVersion zmk;
    EXPECT_EQ(zmk.branch(), "unknown");
    EXPECT_EQ(zmk.get_release_stage(), "alpha");
}

// The records of the logger "zmk_version" while the object lives.
class VersionRecords {
public:
    VersionRecords() : logger_(core::log::get_logger("zmk_version")), saved_level_(logger_.level()) {
        handler_->set_formatter(core::log::Formatter("%(levelname)s %(message)s"));
        logger_.add_handler(handler_);
        logger_.set_level(core::log::DEBUG);
    }
    // The handler's callback writes to this object's text through this, so it has to leave the
    // logger before the members are destroyed.
    ~VersionRecords() {
        logger_.remove_handler(handler_);
        logger_.set_level(saved_level_);
    }
    std::string text;

private:
    // The declaration order matters: saved_level_ is read through logger_, so logger_ must be
    // initialised first.
    core::log::Logger& logger_;
    int saved_level_;
    std::shared_ptr<core::log::Handler> handler_ =
        std::make_shared<core::log::Handler>([this](std::string_view s) { text += s; });
};

// The blocks build on each other: neither file exists in the first two, version.py is added in the
// third, and zmk_version.txt in the last.
TEST(VersionLookup, TakesTheEmbeddedTextThenTheFileThenTheFallback) {
    testing::TempDir dir;
    const std::string txt = dir.file("zmk_version.txt");
    const std::string fallback = dir.file("version.py");
    {
        VersionRecords records;
        // Embedded text comes back with its outer spaces kept, and nothing is logged.
        EXPECT_EQ(get_version_from(std::string(" v1.006-19-prod "), txt, fallback), " v1.006-19-prod ");
        EXPECT_EQ(records.text, "");
    }
    {
        VersionRecords records;
        EXPECT_EQ(get_version_from(std::nullopt, txt, fallback), "unknown-unidentified");
        EXPECT_EQ(records.text.substr(0, records.text.find('\n')), "ERROR " + fallback + " not available");
        EXPECT_NE(records.text.find("FileNotFoundError"), std::string::npos) << records.text;
    }
    {
        // The file holds a backslash before the inner quote; the lookup returns the quote without
        // it.
        dir.write("version.py", "ZMK_FULL_VERSION = \"v1.006-a\\\"b-alpha\"\nZMK_SHORT_VERSION = \"alpha\"\n");
        VersionRecords records;
        EXPECT_EQ(get_version_from(std::nullopt, txt, fallback), "v1.006-a\"b-alpha");
    }
    {
        // version.py is still there, so this shows that the text file goes first.
        dir.write("zmk_version.txt", "v1.006-3-beta\n");
        VersionRecords records;
        EXPECT_EQ(get_version_from(std::nullopt, txt, fallback), "v1.006-3-beta");
        // The returned text has lost the file's newline, while the logged record ends in two.
        EXPECT_EQ(records.text, "INFO version is v1.006-3-beta\n\n");
    }
}

}  // namespace
}  // namespace quvenor::version
