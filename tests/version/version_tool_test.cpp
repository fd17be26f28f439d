// The version tool as the build runs it: a copy of the built program in a folder of its own,
// started with a controlled environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::version {
namespace {

using Env = std::map<std::string, std::string>;

// Runs a copy of the built version tool as a separate process and checks what it prints, which
// files it writes and which input it refuses. The copy sits in one temporary folder and works in
// another, so the tests can tell that its files land beside the program and not in the current
// folder. The environment is built from scratch for each run, which makes the version text depend
// on the case's variables alone. The last test leaves the fixture aside and compares the original
// program with the text file in the build folder.
class VersionTool : public ::testing::Test {
protected:
    VersionTool() {
        // Both bin_ and tool_ are already initialised when this body runs.
        std::filesystem::copy_file(quvenor::testing::build_dir() + "/zmk_version", tool_);
    }

    // Runs the copy outside any repository, with PATH, HOME and `env` as its only variables.
    core::process::Result run(const std::vector<std::string>& args, Env env) const {
        // emplace leaves an existing key alone, so a case can bring its own value: HOME=/root in
        // the table below wins over /home/builder.
        env.emplace("PATH", "/usr/bin:/bin");
        env.emplace("HOME", "/home/builder");
        // The parent of the working folder is the ceiling, so git finds no repository above it and
        // the branch comes out empty unless BRANCH_NAME is given.
        env.emplace("GIT_CEILING_DIRECTORIES", work_.path().parent_path().string());
        std::vector<std::string> argv = {tool_};
        argv.insert(argv.end(), args.begin(), args.end());
        core::process::Options options;
        options.cwd = work_.path().string();
        options.env = env;
        return core::process::run(argv, options);
    }

    std::string print(const std::string& option, const Env& env) const {
        auto result = run({option}, env);
        // EXPECT lets the function go on and return the output even after a failure, so the
        // caller's comparison is reported too.
        EXPECT_TRUE(result.ok()) << result.err;
        return result.out;
    }

    bool wrote_any() const {
        for (const char* name : {"zmk_version.txt", "version.py", "version.env"}) {
            // Looks beside the program, where the tool puts its files, not in the working folder.
            if (std::filesystem::exists(bin_.path() / name)) return true;
        }
        return false;
    }

    testing::TempDir bin_;
    testing::TempDir work_;
    // Must stay below bin_, because members are initialised in declaration order and this one asks
    // bin_ for its path.
    std::string tool_ = bin_.file("zmk_version");
};

TEST_F(VersionTool, PrintsTheFourTextsForEachBuildEnvironment) {
    struct Case {
        Env env;
        std::string full, short_text, pep, stage;
    };
    // The full text is v1.006, then a run number or user, then the stage: run number 19 on branch
    // v1.006 gives v1.006-19-prod and the pep text 1.006.19. Without a run number the user takes
    // its place and the pep text stays 1.006. Branch names are compared with their case, so main
    // is beta but Main is alpha. The short text equals the stage, except that prod becomes latest.
    // For the user, a HOME of /root goes before SUDO_USER, that before USER, and zmkuser stands in
    // when none is set.
    const std::vector<Case> cases = {
        {{{"BRANCH_NAME", "v1.006"}, {"GITHUB_RUN_NUMBER", "19"}}, "v1.006-19-prod", "latest", "1.006.19", "prod"},
        {{{"BRANCH_NAME", "refs-tags-v1.006"}, {"USER", "ada"}}, "v1.006-ada-prod", "latest", "1.006", "prod"},
        {{{"BRANCH_NAME", "vendor-update"}, {"USER", "ada"}}, "v1.006-ada-prod", "latest", "1.006", "prod"},
        {{{"BRANCH_NAME", "main"}, {"USER", "ada"}}, "v1.006-ada-beta", "beta", "1.006", "beta"},
        {{{"BRANCH_NAME", "master"}, {"USER", "ada"}}, "v1.006-ada-beta", "beta", "1.006", "beta"},
        {{{"BRANCH_NAME", "beta"}, {"USER", "ada"}}, "v1.006-ada-beta", "beta", "1.006", "beta"},
        {{{"BRANCH_NAME", "Main"}, {"USER", "ada"}}, "v1.006-ada-alpha", "alpha", "1.006", "alpha"},
        {{{"BRANCH_NAME", "develop"}, {"USER", "ada"}}, "v1.006-ada-alpha", "alpha", "1.006", "alpha"},
        {{{"BRANCH_NAME", ""}, {"USER", "ada"}}, "v1.006-ada-alpha", "alpha", "1.006", "alpha"},
        // A run number that is set but empty still counts as one.
        {{{"BRANCH_NAME", "feature"}, {"GITHUB_RUN_NUMBER", ""}}, "v1.006--alpha", "alpha", "1.006.", "alpha"},
        {{{"BRANCH_NAME", "qa"}}, "v1.006-zmkuser-alpha", "alpha", "1.006", "alpha"},
        {{{"BRANCH_NAME", "qa"}, {"SUDO_USER", "sam"}, {"USER", "ada"}}, "v1.006-sam-alpha", "alpha", "1.006", "alpha"},
        {{{"BRANCH_NAME", "qa"}, {"HOME", "/root"}, {"SUDO_USER", "sam"}, {"USER", "ada"}},
         "v1.006-root-alpha", "alpha", "1.006", "alpha"},
        // Outside any repository the tag command prints nothing: the branch is empty.
        {{{"USER", "ada"}}, "v1.006-ada-alpha", "alpha", "1.006", "alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(print("-full", c.env), c.full + "\n");
        EXPECT_EQ(print("-short", c.env), c.short_text + "\n");
        EXPECT_EQ(print("-pep", c.env), c.pep + "\n");
        EXPECT_EQ(print("-stage", c.env), c.stage + "\n");
    }
    // With both options given, only the pep text is printed.
    EXPECT_EQ(run({"-pep", "-full"}, cases[0].env).out, "1.006.19\n");
    // Printing must leave no file behind, in contrast to a run without a print option.
    EXPECT_FALSE(wrote_any());
}

TEST_F(VersionTool, WritesTheThreeFilesOfARelease) {
    const Env release = {{"BRANCH_NAME", "v1.006"}, {"GITHUB_RUN_NUMBER", "19"}};
    // None of these arguments is one of the four print options in its exact spelling, so each run
    // writes the files and prints nothing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--full"}, {"-Full"}, {"-version"}}) {
        // Removing version.py shows that each pass creates it anew.
        std::filesystem::remove_all(bin_.path() / "version.py");
        // These 33 bytes are longer than the 15 of the new content, so a write that did not
        // truncate would leave a visible tail.
        bin_.write("zmk_version.txt", "an older and much longer content\n");
        auto result = run(args, release);
        ASSERT_TRUE(result.ok()) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(bin_.read("zmk_version.txt"), "v1.006-19-prod\n");
        EXPECT_EQ(bin_.read("version.py"),
                  "ZMK_FULL_VERSION = \"v1.006-19-prod\"\n"
                  "ZMK_SHORT_VERSION = \"latest\"\n"
                  "ZMK_STAGE = \"prod\"\n"
                  "ZMK_PEP = \"1.006.19\"\n"
                  "ZMK_SRV_FULL_TAG = \"quvenor/zmk_srv:v1.006-19-prod\"\n"
                  "ZMK_SRV_SHORT_TAG = \"quvenor/zmk_srv:latest\"\n");
        // The same six values as in version.py, here without quotes or spaces around the equals
        // sign.
        EXPECT_EQ(bin_.read("version.env"),
                  "ZMK_FULL_VERSION=v1.006-19-prod\n"
                  "ZMK_SHORT_VERSION=latest\n"
                  "ZMK_STAGE=prod\n"
                  "ZMK_PEP=1.006.19\n"
                  "ZMK_SRV_FULL_TAG=quvenor/zmk_srv:v1.006-19-prod\n"
                  "ZMK_SRV_SHORT_TAG=quvenor/zmk_srv:latest\n");
    }
}

TEST_F(VersionTool, EscapesQuotesAndRefusesControlCharacters) {
    // The user name is a"b\c once the C++ escapes are resolved.
    auto quoted = run({}, {{"BRANCH_NAME", "x"}, {"USER", "a\"b\\c"}});
    ASSERT_TRUE(quoted.ok()) << quoted.err;
    const std::string text = bin_.read("version.py");
    // In version.py both the quote and the backslash gain a backslash, which keeps the string
    // literal valid; the plain text file below holds the name unchanged.
    EXPECT_EQ(text.substr(0, text.find('\n')), "ZMK_FULL_VERSION = \"v1.006-a\\\"b\\\\c-alpha\"");
    EXPECT_EQ(bin_.read("zmk_version.txt"), "v1.006-a\"b\\c-alpha\n");

    // The run above left all three files, and wrote_any would report them in the loop below.
    std::filesystem::remove(bin_.path() / "zmk_version.txt");
    std::filesystem::remove(bin_.path() / "version.py");
    std::filesystem::remove(bin_.path() / "version.env");
    for (const char* user : {"a\nb", "tab\there", "bell\x07"}) {
        auto refused = run({}, {{"BRANCH_NAME", "x"}, {"USER", user}});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_NE(refused.err.find("ValueError"), std::string::npos) << refused.err;
        // A refusal may not leave even one of the files, and so each pass also starts from an
        // empty state.
        EXPECT_FALSE(wrote_any());
    }
}

// The build ran the tool in the source folder; run there again, it prints what the build wrote.
TEST(VersionBuild, ToolPrintsTheTextTheBuildWrote) {
    core::process::Options options;
    // The printed text depends on the branch, so the comparison holds while the source folder is
    // on the branch it had at build time; going from main to a v branch without a new build would
    // turn beta into prod.
    options.cwd = quvenor::testing::source_dir();
    auto result =
        core::process::run({quvenor::testing::build_dir() + "/zmk_version", "-full"}, options);
    ASSERT_TRUE(result.ok()) << result.err;
    std::ifstream written(quvenor::testing::build_dir() + "/zmk_version.txt");
    std::string line;
    std::getline(written, line);
    // getline drops the line end, so it is added back before comparing.
    EXPECT_EQ(result.out, line + "\n");
}

}  // namespace
}  // namespace quvenor::version
