// Tables that a backend step cannot work with: the run stops at the step that failed, with the
// status of the cause and a message that names it, and leaves no temporary file behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

using ::testing::HasSubstr;

// `rows` rows of `a,b,c,label` with their own fields; the label takes `labels` values in turn.
std::string table(int rows, int labels, const std::string& sep = ",", int odd_row = -1, const std::string& odd = "") {
    std::string text = "a" + sep + "b" + sep + "c" + sep + "label\n";
    for (int i = 0; i < rows; ++i) {
        const std::string c = i == odd_row ? odd : std::to_string((i * 7) % 11);
        text += std::to_string(i % 13) + sep + std::to_string((i * 3) % 17) + sep + c + sep + "k" +
                std::to_string(i % labels) + "\n";
    }
    return text;
}

// Whether the test may mount a file system of its own in a user namespace.
bool can_mount_tmpfs() {
    const auto probe = core::process::run({"unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=16k tmpfs /mnt"});
    return probe.ok();
}

struct Case {
    const char* name;
    std::string csv;
    int status;
    std::string says;
    std::vector<std::string> more = {};  // options beside the defaults
};

// A run of the case's table stops at the failed step with the case's status and message, and
// leaves nothing of its own behind.
void expect_stopped_by(const Case& c, const RunOptions& options) {
    Sandbox box;
    box.write("t.csv", c.csv);
    const RunResult r = box.run(with({"t.csv", "-y", "-json", "r.json"}, c.more), options);
    EXPECT_EQ(r.status, c.status & 0xff) << c.name << "\n" << r.out << r.err;
    const std::vector<std::string> found = criticals(box.report());
    ASSERT_EQ(found.size(), 1u) << c.name << "\n" << r.out;
    EXPECT_THAT(found[0], HasSubstr(c.says)) << c.name;
    EXPECT_TRUE(found[0].starts_with(std::to_string(c.status) + " ")) << c.name << ": " << found[0];
    // The step stopped the run: nothing was built or written after it.
    EXPECT_FALSE(box.exists("a.py")) << c.name;
    EXPECT_EQ(run_temporaries(box), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(box.read("t.csv"), c.csv) << c.name;
}

TEST(DriverE2eFailures, AFailedStepEndsTheRunWithItsCause) {
    const std::string nan_rows = table(60, 2, ",", 5, "nan");
    std::string constant_attributes = "a,b,k\n";
    for (int i = 0; i < 60; ++i) constant_attributes += "1,5,k" + std::to_string(i % 2) + "\n";
    const Case cases[] = {
        {"nan cells", nan_rows, 54, "Column 'c' of t.csv holds 1 values that are not finite numbers"},
        {"a number too large for a float", table(60, 2, ",", 3, "1" + std::string(400, '0')), 54,
         "Column 'c' of t.csv holds 1 values that are not finite numbers"},
        {"one row per class", table(12, 12), 999, "12 of the 12 classes have fewer than three rows"},
        {"two rows", table(2, 2), 999, "2 of the 2 classes have fewer than three rows"},
        {"many classes of two rows", table(60, 30), 999,
         "Error: Building classifier failed. 30 of the 30 classes have fewer than three rows, too few to train a "
         "model on some rows and validate it on others. Processing ended due to: Found array with 0 sample(s)"},
        {"constant attributes ranked", constant_attributes, 999,
         "Error: Ranking attributes failed. Processing ended due to: list index out of range", {"-rank", "1"}},
        {"semicolons", table(40, 2, ";"), 51, "has one column: 40 rows and 1 columns were read. Its fields may be "
                                              "separated by ';' or tabs"},
        {"tabs", table(40, 2, "\t"), 51, "separated by ';' or tabs"},
        // Told from the header after cleaning, as before it for a headerless table's numbers.
        {"every attribute ignored", table(40, 2), 51,
         "Error: Cannot ignore all features. Header length: 4, Number of Ignored Columns: 3",
         {"-ignorecolumns", "a,b,c"}},
    };
    for (const Case& c : cases) expect_stopped_by(c, {});

    // A missing value written as an empty field instead, as the message says, compiles.
    Sandbox box;
    std::string mended = nan_rows;
    mended.replace(mended.find(",nan,"), 5, ",,");
    box.write("t.csv", mended);
    const RunResult r = box.run({"t.csv", "-y"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(DriverE2eFailures, AFullTemporaryFolderEndsTheSplitWithItsCause) {
    if (!can_mount_tmpfs()) GTEST_SKIP() << "no tmpfs of its own in a user namespace on this machine";
    // The working folder on a file system of 32 KiB, which the split's parts overfill.
    RunOptions options;
    options.launcher = {"unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=32k tmpfs \"$TMPDIR\" && exec \"$@\"",
                        "sh"};
    expect_stopped_by({"a full TMPDIR", table(3000, 2), 999,
                       "Error: Splitting into training and validation failed. Processing ended due to: [Errno 28] No "
                       "space left on device"},
                      options);
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
