/*
 * Checks how set_json_out accepts or refuses a target for the JSON report. A refusal shows up in
 * three places that must agree: the status of the thrown ExitRequest, the single critical message
 * in the run report, and the pending critical exit code. An accepted file is written to at once
 * and holds "pending\n" afterwards, while a refused one keeps its content. The remaining tests
 * cover the log lines, a file without write permission and the verbosity setting.
 */
#include "runreport/json_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "run_fixture.hpp"
#include "runreport/session.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::runreport {
namespace {

using RunReportJsonTarget = RunFixture;
namespace fs = std::filesystem;

TEST_F(RunReportJsonTarget, TargetsAreTestedRowByRow) {
    testing::TempDir dir;
    const std::string old_file = dir.write("old.json", "old content");
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    fs::create_symlink(old_file, dir.file("link.json"));
    // The link points to a target.json that does not exist yet, so the target counts as new and is
    // accepted without overwrite_ok; writing through the link then creates target.json.
    fs::create_symlink(dir.file("target.json"), dir.file("dangling.json"));
    struct Case {
        std::optional<std::string> target;
        bool overwrite_ok;
        int status;                          // 0: the run goes on
        // Refused targets leave this at none, except the empty name, which is still stored
        // although the call ends with 59.
        std::optional<std::string> after;    // the target afterwards
        std::string message;                 // the critical message's text
        std::string err;                     // its err
        std::string file;                    // a file to read afterwards, and its content
        std::string content;
    };
    const std::string missing = dir.file("no/such/r.json");
    // The rows share one directory, so their order matters. Both refusals with 60 expect old.json
    // to hold "old content" and must come before the row that overwrites it through link.json.
    const Case cases[] = {
        {std::nullopt, false, 0, std::nullopt, "", "", "", ""},
        {"", true, 59, "", "json parameter missing required filename. Exiting.", "None", "", ""},
        {"StdOut", false, 0, "StdOut", "", "", "", ""},
        {"stderr", false, 0, "stderr", "", "", "", ""},
        {old_file, false, 60, std::nullopt,
         "json file " + old_file + " exists and cannot be overwritten. Specify -y to overwrite file.", "None",
         "old.json", "old content"},
        {dir.file("link.json"), false, 60, std::nullopt,
         "json file " + dir.file("link.json") + " exists and cannot be overwritten. Specify -y to overwrite file.",
         "None", "old.json", "old content"},
        {dir.file("link.json"), true, 0, dir.file("link.json"), "", "", "old.json", "pending\n"},
        {dir.file("dangling.json"), false, 0, dir.file("dangling.json"), "", "", "target.json", "pending\n"},
        {dir.file("new.json"), false, 0, dir.file("new.json"), "", "", "new.json", "pending\n"},
        {folder, true, 62, std::nullopt, "json file cannot be written, " + folder + " is directory.",
         "[Errno 21] Is a directory: " + core::py::repr_str(folder), "", ""},
        {missing, false, 63, std::nullopt, "json file <" + missing + "> cannot be written.",
         "[Errno 2] No such file or directory: " + core::py::repr_str(missing), "", ""},
    };
    for (const auto& c : cases) {
        // Each row needs its own run report: the checks below expect an empty message list or
        // exactly one message, and no target left over from the row before.
        FreshRunReport fresh;
        const std::string what = c.target.value_or("None");
        int status = 0;
        // A call that returns normally leaves status at 0, so one variable covers both outcomes.
        try {
            set_json_out(c.target, c.overwrite_ok);
        } catch (const core::ExitRequest& request) {
            status = request.status;
        }
        EXPECT_EQ(status, c.status) << what;
        EXPECT_EQ(json_output(), c.after) << what;
        const core::Value& list = report_output()["messages"];
        if (c.status == 0) {
            EXPECT_EQ(list.size(), 0u) << what;
        } else {
            ASSERT_EQ(list.size(), 1u) << what;
            // Comparing the repr of the whole mapping checks key order and value types as well as
            // the values: a level of "60" would differ from 60.
            EXPECT_EQ(core::py::repr(list[0]), core::py::repr(core::Value::dict({{"mtype", "CRITICAL"},
                                                                                 {"blurb", c.message},
                                                                                 {"level", c.status},
                                                                                 {"err", c.err}})));
            EXPECT_EQ(core::py::repr(get_critical_exit_code()), std::to_string(c.status)) << what;
        }
        if (!c.file.empty()) {
            EXPECT_EQ(dir.read(c.file), c.content) << what;
        }
    }
    // Overwriting went through the link into old.json and did not replace the link with a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.json")));
}

TEST_F(RunReportJsonTarget, DebugLinesNameTheTarget) {
    testing::TempDir dir;
    // Three kinds of target in turn: none disables the output, a stream name is recognised in
    // capitals too, and a file is proved writable by a trial write. Each call first logs the name
    // it was given.
    set_json_out(std::nullopt);
    set_json_out("STDOUT");
    set_json_out(dir.file("r.json"), false);
    EXPECT_EQ(log,
              "INFO json_target.cpp json filename is None\n"
              "DEBUG messages.cpp json output disabled\n"
              "INFO json_target.cpp json filename is STDOUT\n"
              "DEBUG messages.cpp json to be directed to STDOUT\n"
              "INFO json_target.cpp json filename is " + dir.file("r.json") + "\n"
              "INFO json_target.cpp write to json_output works\n");
}

TEST_F(RunReportJsonTarget, AFileThatMayNotBeWrittenEnds61) {
    // The superuser is not bound by file modes, so the refusal can be observed only without those
    // rights; when the helper returns true the rest of the body is skipped.
    if (testing::ran_unprivileged()) return;
    testing::TempDir dir;
    const std::string path = dir.write("r.json", "kept");
    // This replaces the whole mode and leaves only owner read, so overwrite_ok is true below and
    // the write permission alone causes the refusal.
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_THROW(set_json_out(path, true), core::ExitRequest);
    // The message is already recorded when the exception leaves set_json_out, so it can be read
    // after the throw.
    EXPECT_EQ(report_output()["messages"][0]["blurb"].as_str(), "json file <" + path + "> cannot be written, no permission.");
    EXPECT_EQ(report_output()["messages"][0]["err"].as_str(), "[Errno 13] Permission denied: " + core::py::repr_str(path));
    EXPECT_EQ(dir.read("r.json"), "kept");
}

TEST_F(RunReportJsonTarget, VerbosityPassesUnchanged) {
    // Zero, a large and a negative level come back as given, which shows that nothing is clamped.
    for (int level : {0, 7, -1}) {
        set_how_verbose(level);
        EXPECT_EQ(reporting::Reporting::verbosity_level(), level);
    }
}

}  // namespace
}  // namespace quvenor::runreport
