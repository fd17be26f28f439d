// cleaning_probe: every failure with its kind, text and the status the driver gives it; the
// printed results and the cleaner's debug records.
#include <gtest/gtest.h>


#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/build_kind.hpp"
#include "support/paths.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::cleaning {
namespace {

// Runs the cleaning_probe executable as a child process and checks what it leaves behind: both
// output streams, the exit status and the files. Each case gets a fresh temporary folder, fills it
// with small CSV files and calls probe(), which starts the child inside that folder. File names
// are therefore passed as relative names, and the error texts quote them in that form. The streams
// are compared as whole strings, so one extra or absent line fails a test.
const std::string kProbe = quvenor::testing::build_dir() + "/cleaning_probe";

struct Failure {
    const char* what;
    std::vector<std::string> files;  // name, content, name, content, ...
    std::vector<std::string> args;
    // Holds the text without its final newline; the loop adds that before comparing.
    std::string message;
    int status;
};

// The prefix goes in front of the probe's own path, so that a wrapper program can launch it. An
// empty zmkdebug leaves the variable out of the map altogether.
core::process::Result probe(const testing::TempDir& dir, const std::vector<std::string>& args,
                            const std::vector<std::string>& prefix = {},
                            const std::string& zmkdebug = "") {
    std::vector<std::string> argv = prefix;
    argv.push_back(kProbe);
    argv.insert(argv.end(), args.begin(), args.end());
    core::process::Options options;
    options.cwd = dir.path().string();
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    if (!zmkdebug.empty()) (*options.env)["ZMKDEBUG"] = zmkdebug;
    return core::process::run(argv, options);
}

TEST(CleaningProbe, FailuresCarryKindTextAndStatus) {
    // Rows with a ValueError or a UnicodeDecodeError expect 54, the other kinds 50. Names match
    // exactly: the header field is " b" with its blank, so "b" is not found. Headerless columns
    // are compared as integers, so "+2" hits target 2 and "01" hits target 1. The bad byte is at
    // position 11 because two lines of 4 bytes and "xy," come before it.
    const std::vector<Failure> failures = {
        {"target not in the header", {"in.csv", "a, b,t\n1,2,3\n"}, {"clean", "in.csv", "out.csv", "-target", "b"},
         "ValueError: 'b' is not in list", 54},
        {"ignored name not in the header", {"in.csv", "a,it's,t\n"},
         {"clean", "in.csv", "out.csv", "-ignorecolumns", "a,it's "}, "ValueError: \"it's \" is not in list", 54},
        {"headerless entry not an integer", {"in.csv", "1,2,3\n"},
         {"clean", "in.csv", "out.csv", "-headerless", "-ignorecolumns", "0,2.0"},
         "ValueError: invalid literal for int() with base 10: '2.0'", 54},
        {"empty list piece", {"in.csv", "1,2,3\n"}, {"clean", "in.csv", "out.csv", "-headerless", "-ignorecolumns", "0,"},
         "ValueError: invalid literal for int() with base 10: ''", 54},
        {"target among the ignored columns", {"in.csv", "1,2,3,4\n"},
         {"clean", "in.csv", "out.csv", "-headerless", "-target", "2", "-ignorecolumns", "+2"},
         "ValueError: The target column 2 is among those columns being ignored.", 54},
        {"invalid UTF-8", {"in.csv", "a,b\n1,2\nxy,\xff\n"}, {"clean", "in.csv", "out.csv"},
         "UnicodeDecodeError: 'utf-8' codec can't decode byte 0xff in position 11: invalid start byte", 54},
        {"sample of an empty file", {"in.csv", ""}, {"subsample", "in.csv", "out.csv", "3"}, "ValueError: Empty file.", 54},
        {"cleaning an empty file", {"in.csv", ""}, {"clean", "in.csv", "out.csv"}, "StopIteration", 50},
        {"row too short", {"in.csv", "a,b,t\n1,2,x\n1,2\n"}, {"clean", "in.csv", "out.csv", "-target", "t"},
         "IndexError: line 3 has 2 fields, the header has 3.", 50},
        {"input missing", {}, {"clean", "missing.csv", "out.csv"},
         "FileNotFoundError: [Errno 2] No such file or directory: 'missing.csv'", 50},
        {"output folder missing", {"in.csv", "a,t\n1,x\n"}, {"clean", "in.csv", "no/out.csv"},
         "FileNotFoundError: [Errno 2] No such file or directory: 'no/out.csv'", 50},
        {"input is a folder", {"sub/x", ""}, {"clean", "sub", "out.csv"}, "IsADirectoryError: [Errno 21] Is a directory: 'sub'", 50},
        {"output is a folder", {"in.csv", "a,t\n1,x\n", "sub/x", ""}, {"clean", "in.csv", "sub"},
         "IsADirectoryError: [Errno 21] Is a directory: 'sub'", 50},
        {"concatenation of nothing", {}, {"concatcsv", "merged.csv"}, "IndexError: list index out of range", 50},
        {"concatenated file missing", {"a.csv", "x\n"}, {"concatcsv", "merged.csv", "a.csv", "b.csv"},
         "FileNotFoundError: [Errno 2] No such file or directory: 'b.csv'", 50},
        {"preprocessor target missing", {"in.csv", "a,b\n"}, {"preprocess", "in.csv", "out.csv", "-target", "t"},
         "NameError: Target 't' not found! Header is: ['a', 'b']", 50},
        {"preprocessor ignores the target", {"in.csv", "1,2\n"},
         {"preprocess", "in.csv", "out.csv", "-headerless", "-target", "1", "-ignorecolumns", "01"},
         "ValueError: Attribute 1 is the target. Cannot ignore.", 54},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        testing::TempDir dir;
        // Takes the list two entries at a time. An empty list writes nothing, which is how the
        // rows about absent input are set up.
        for (std::size_t i = 0; i + 1 < f.files.size(); i += 2) {
            // The parent has to exist before the write. For "sub/x" this step also creates the
            // folder "sub" that the row then passes as input or output.
            std::filesystem::create_directories(std::filesystem::path(dir.file(f.files[i])).parent_path());
            dir.write(f.files[i], f.files[i + 1]);
        }
        auto result = probe(dir, f.args);
        EXPECT_EQ(result.err, f.message + "\n");
        EXPECT_EQ(result.exit_status, f.status);
        EXPECT_EQ(result.out, "");
        // Both output names are checked for every row, whichever command it ran, so a failure
        // after the output was opened must not leave a partial file under either name.
        for (const char* name : {"out.csv", "merged.csv"})
            EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name << " left behind";
    }
}

TEST(CleaningProbe, UnreadableInputIsAPermissionError) {
    // Permission bits do not stop root from reading, so the check below means something only for
    // an ordinary user. When the helper returns true, this run ends here.
    if (testing::ran_unprivileged()) return;
    testing::TempDir dir;
    // Clearing every permission bit makes opening the file fail with errno 13, while its folder
    // stays accessible.
    std::filesystem::permissions(dir.write("in.csv", "a,t\n"), std::filesystem::perms::none);
    auto result = probe(dir, {"clean", "in.csv", "out.csv"});
    EXPECT_EQ(result.err, "PermissionError: [Errno 13] Permission denied: 'in.csv'\n");
    EXPECT_EQ(result.exit_status, 50);
}

TEST(CleaningProbe, RunningOutOfMemoryIsStatus53) {
    if (testing::kAddressSanitizer)
        GTEST_SKIP() << "under AddressSanitizer the probe cannot start inside a 20 MB address space";
    if (testing::libraries_shared())
        GTEST_SKIP() << "with the libraries shared, the probe's reader thread finds no room inside a 20 MB address "
                        "space: it reads on one thread and stops at the field limit first";
    testing::TempDir dir;
    // The first field of the data row is 16 << 20 = 16777216 bytes long, which takes up most of
    // the 20000000 bytes of address space allowed below.
    dir.write("in.csv", "a,t\n" + std::string(16 << 20, 'x') + ",y\n");
    // prlimit sets the limit and then executes the probe in its own place, so the status seen here
    // is the probe's.
    auto result = probe(dir, {"clean", "in.csv", "out.csv"}, {"/usr/bin/prlimit", "--as=20000000"});
    // This kind carries no text, so no colon follows it.
    EXPECT_EQ(result.err, "MemoryError\n");
    EXPECT_EQ(result.exit_status, 53);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

TEST(CleaningProbe, PrintsResults) {
    testing::TempDir dir;
    dir.write("in.csv", "a,b,t\n5,x,yes\n");
    auto cleaned = probe(dir, {"clean", "in.csv", "out.csv", "-ignorecolumns", "", "-ignorelabels", ""});
    // No target is named, and the last column, t, serves as one. That is why n_attrs is 2 while
    // the processed header and the index map cover three columns.
    EXPECT_EQ(cleaned.out,
              "{\"n_classes\": 1, \"n_instances\": 1, \"n_attrs\": 2, \"mapping\": {\"yes\": 0}, "
              "\"processed_header\": [\"a\", \"b\", \"t\"], \"map_processed_indices_to_originals\": [0, 1, 2], "
              "\"all_classes\": [\"yes\"], \"class_counts\": {\"yes\": 1}}\n");
    EXPECT_EQ(cleaned.err, "");
    // The printed word tells whether there were more data rows than asked for: the single row
    // exceeds 0 but not 1.
    EXPECT_EQ(probe(dir, {"subsample", "in.csv", "s.csv", "0"}).out, "True\n");
    EXPECT_EQ(probe(dir, {"subsample", "in.csv", "s.csv", "1"}).out, "False\n");
    // The printed header still lists b although that column is ignored.
    EXPECT_EQ(probe(dir, {"preprocess", "in.csv", "p.csv", "-ignorecolumns", "b"}).out, "[[\"a\", \"b\", \"t\"], [\"yes\"]]\n");
    EXPECT_EQ(probe(dir, {"concatcsv", "m.csv", "in.csv", "in.csv"}).exit_status, 0);
    // The header of the second file is dropped, so the shared header appears once above both rows.
    EXPECT_EQ(dir.read("m.csv"), "a,b,t\n5,x,yes\n5,x,yes\n");
}

TEST(CleaningProbe, DebugRecordsOfTheCleaner) {
    testing::TempDir dir;
    dir.write("in.csv", "a,t\n1,x\n");
    // The level name is accepted in lower case.
    auto result = probe(dir, {"clean", "in.csv", "out.csv"}, {}, "debug");
    const std::string rule(100, '#');
    const std::string indent(50, ' ');
    std::string expected;
    // The list is in the order of output. The first message is itself a newline, so its record is
    // followed by a blank line; the empty one yields just the prefix.
    for (const std::string& message :
         {std::string("\n"), rule, indent + "Starting data cleaning process.", rule,
          std::string("Getting header and target column."), std::string("Getting columns to keep."),
          std::string("Processing with reader."), std::string(""), std::string("Total Time to Process: T seconds"),
          rule, indent + "Ending data cleaning process.", rule})
        expected += "DEBUG:ostrelle.cleaning:" + message + "\n";
    // The elapsed time differs from run to run, so its digits are replaced by T before the
    // comparison.
    EXPECT_EQ(std::regex_replace(result.err, std::regex("Process: \\d+\\.\\d+ seconds"), "Process: T seconds"),
              expected);
    // At level INFO the same command must write nothing to its error stream.
    EXPECT_EQ(probe(dir, {"clean", "in.csv", "out.csv"}, {}, "INFO").err, "");
}

}  // namespace
}  // namespace quvenor::cleaning
