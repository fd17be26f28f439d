// The real quvenor on small tables: every stop of the table preparation with its status, its
// critical text and the closing "quvenor exiting", and which files a stop leaves behind: none but
// the clean-only stop's cleaned table and state file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/pytext.hpp"
#include "e2e/driver/driver_run.hpp"

namespace quvenor::testing::driver_e2e {
namespace {

const char* const HEADERLESS = "1,2,3,no\n4,5,6,yes\n7,8,9,no\n";

// The critical messages of the run's report and its closing message, as "level text" lines.
std::vector<std::string> stops(const core::Value& report) {
    std::vector<std::string> lines = criticals(report);
    for (const auto& m : report["messages"].as_list()) {
        if (m["mtype"].as_str() == "INFO" && m["blurb"].as_str() == "quvenor exiting") {
            lines.push_back(core::py::str(m["level"]) + " quvenor exiting");
        }
    }
    return lines;
}

// What a run left in its current folder besides the input, the report and hidden files, with
// the cleaned table's time stamp left out.
std::vector<std::string> leftovers(const Sandbox& box) {
    std::vector<std::string> names;
    for (const auto& name : box.files()) {
        if (name == "in.csv" || name == "r.json" || name[0] == '.') continue;
        names.push_back(name.rfind("clean", 0) == 0 && name != "clean.state" ? "clean<stamp>.csv" : name);
    }
    return names;
}

TEST(DriverE2eClean, StopsWithStatusTextAndLeftovers) {
    const std::string lead = "\nThere must be at least two classes in the data after removing classes. The data contained ";
    const std::string quote_advice = "Close the quote, or write a '\"' that is part of the text as '\"\"'.";
    const auto never_closes = [&](int line) {
        return "Error: line " + std::to_string(line) + " opens a quoted field that never closes (in.csv): from its '\"' " +
               "on, the rest of the file would be one field. " + quote_advice;
    };
    // A quote that never closes in a table longer than a field may be.
    std::string long_rest;
    while (long_rest.size() <= 131072) long_rest += std::to_string(long_rest.size()) + ",7,no\n";
    struct Case {
        std::string table;
        std::vector<std::string> args;
        int status;
        std::optional<std::string> critical;  // nullopt: no critical message
        std::vector<std::string> leftovers;
    } cases[] = {
        {"", {}, 54, "Error: Empty file.", {}},
        {HEADERLESS, {"-headerless", "-target", "4"}, 50,
         "The file is headerless and the specified target column index 4 does not exist (valid indices are "
         "[0, ..., 3]).", {}},
        {HEADERLESS, {"-headerless", "-ignorecolumns", "0,1,2"}, 51,
         "Error: Cannot ignore all features. Header length: 4, Number of Ignored Columns: 3", {}},
        {HEADERLESS, {"-headerless", "-ignorecolumns", "4"}, 100, "A provided ignore columns index is out of bounds", {}},
        {T_CSV, {"-ignoreclasses", "yes"}, 67, lead + "2 classes and 1 class was removed.", {}},
        {"a,T\n1,x\n2,x\n", {}, 67, lead + "1 classes and 0 classes were removed.", {}},
        {"a,T\n1,no\n2,yes\n3,it's\n4,no\n5,yes\n", {"-ignoreclasses", "it's,maybe"}, 68,
         "\nThere were classes specified for removal that were not found in the input data.\n"
         "Classes in the data: ['no', 'yes', \"it's\"]\nClasses to be removed: [\"it's\", 'maybe']\n"
         "Classes to be removed not in the data: ['maybe']",
         {}},
        {"a,T\n1,no\n2,yes\n3,no\n", {}, 59, "Error: User abort.", {}},
        {T_CSV, {"-nc", "3"}, 51, "Error: Found 2 classes in input. Parameter --nclasses enforces 3.", {}},
        {"a,b,T\n1,2,no\n3\n", {}, 50, "Error: line 3 has 1 field, the header has 3.", {}},
        // A quote that never closes: in a row that it leaves too short, in the label, in the header,
        // in a sample, and where the rest of the file grows the field past the limit.
        {"a,b,T\n1,2,no\n3,\"4,yes\n5,6,no\n7,8,yes\n", {}, 50, never_closes(3), {}},
        {"a,b,T\n1,2,no\n3,4,yes\n5,6,\"no\n7,8,yes\n", {}, 50, never_closes(4), {}},
        {"a,\"b,T\n1,2,no\n3,4,yes\n", {}, 50, never_closes(1), {}},
        {"a,b,T\n1,2,no\n3,4,\"yes\n5,6,no\n", {"-nsamples", "10"}, 50, never_closes(3), {}},
        {"a,b,T\n1,2,no\n3,4,yes\n\"5,6,no\n" + long_rest, {}, 50,
         "Error: field larger than field limit (131072) (in.csv, line 4): the field is quoted from line 4 on, and a "
         "quote that never closes takes in the rest of the file. " + quote_advice, {}},
        // A compressed file or a workbook saved under a table's name.
        {"\x1f\x8b\x08\x08" "a,b,T\n", {}, 54,
         "Error: The file in.csv is compressed with gzip (it opens with the bytes 1f 8b), not a CSV text: unpack it "
         "first, e.g. gunzip -c in.csv > in-unpacked.csv", {}},
        {std::string("PK\x03\x04\x14\0\x06\0", 8) + "[Content_Types].xml", {}, 54,
         "Error: The file in.csv is a ZIP archive, such as an .xlsx or .ods workbook (it opens with the bytes 50 4b "
         "03 04), not a CSV text: open it in its spreadsheet program and save the sheet as CSV UTF-8", {}},
        // A class of a single row goes on with -y.
        {"a,T\n1,no\n2,yes\n3,no\n", {"-y", "-cleanonly"}, 0, std::nullopt, {"clean.state", "clean<stamp>.csv"}},
    };
    for (const auto& c : cases) {
        const std::string name = c.critical.value_or("clean-only").substr(0, 40);
        Sandbox box;
        box.write("in.csv", c.table);
        std::vector<std::string> args{"in.csv", "-json", "r.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = box.run(args);
        EXPECT_EQ(result.status, c.status) << name << "\n" << result.err;
        std::vector<std::string> expected;
        if (c.critical) expected.push_back(std::to_string(c.status) + " " + *c.critical);
        expected.push_back(std::to_string(c.status) + " quvenor exiting");
        EXPECT_EQ(stops(box.report()), expected) << name;
        EXPECT_EQ(leftovers(box), c.leftovers) << name;
        EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{}) << name;
    }
}

// Every stop before the build removes the run's cleaned table and its merged input, with one
// table or two to merge; only the clean-only stop keeps the cleaned table, its product. The first
// stop is the question about one row of the class c among 60 rows of a and b, which a run whose
// standard input is /dev/null answers no.
TEST(DriverE2eClean, NoStopBeforeTheBuildLeavesATableOfItsOwn) {
    const std::string header = "x,y,T\n";
    std::string head, rest;
    for (int i = 0; i < 60; ++i) {
        (i < 30 ? head : rest) += std::to_string(i) + "," + std::to_string(i % 7) + (i % 2 ? ",a\n" : ",b\n");
    }
    rest += "60,3,c\n";
    const struct {
        std::vector<std::string> args;
        int status;
        bool keeps_cleaned;
    } stops[] = {
        {{"-target", "T"}, 59, false},
        {{"-target", "t"}, 50, false},
        {{"-target", "T", "-y", "-ignoreclasses", "a,b"}, 67, false},
        {{"-target", "T", "-y", "-ignoreclasses", "z"}, 68, false},
        {{"-target", "T", "-y", "-f", "DT", "-rank", "1", "-O", "z"}, 52, false},
        {{"-target", "T", "-y", "-cleanonly"}, 0, true},
    };
    RunOptions options;
    options.launcher = {"/bin/sh", "-c", "exec \"$@\" < /dev/null", "sh"};
    for (const bool merged : {false, true}) {
        for (const auto& stop : stops) {
            const std::string name = std::to_string(stop.status) + (merged ? " merged" : "");
            Sandbox box;
            std::vector<std::string> args{"t1.csv"};
            if (merged) {
                box.write("t1.csv", header + head);
                box.write("t2.csv", header + rest);
                args.push_back("t2.csv");
            } else {
                box.write("t1.csv", header + head + rest);
            }
            args.insert(args.end(), stop.args.begin(), stop.args.end());
            const RunResult r = box.run(args, options);
            EXPECT_EQ(r.status, stop.status) << name << "\n" << r.out << r.err;
            const std::vector<std::string> left = run_temporaries(box);
            if (stop.keeps_cleaned) {
                ASSERT_EQ(left.size(), 2u) << name << ::testing::PrintToString(left);
                EXPECT_EQ(left[0], "clean.state") << name;
                EXPECT_TRUE(left[1].starts_with("clean") && left[1].ends_with(".csv")) << name << left[1];
            } else {
                EXPECT_EQ(left, std::vector<std::string>{}) << name;
            }
            EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{}) << name;
        }
    }
}

// A UTF-16 table (a spreadsheet's "Unicode" CSV: a byte-order mark, then little- or big-endian
// text) stops with 54, the decoder's text, the file, its line and the iconv command, which turns
// it into a table that compiles.
TEST(DriverE2eClean, AUtf16TableStopsWith54AndTheCommandThatConvertsIt) {
    const struct {
        const char* codec;
        const char* byte;
    } encodings[] = {{"utf-16-le", "0xff"}, {"utf-16-be", "0xfe"}};
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.codec);
        Sandbox box;
        const RunResult written = box.python(
            {"-c", "import sys; open('in.csv', 'w', encoding=sys.argv[1], newline='').write('\\ufeff' + sys.argv[2])",
             encoding.codec, T_CSV});
        ASSERT_EQ(written.status, 0) << written.err;
        const RunResult r = box.run({"in.csv", "-target", "T", "-y", "-cleanonly", "-json", "r.json"});
        EXPECT_EQ(r.status, 54) << r.out << r.err;
        const std::string command = "iconv -f utf-16 -t utf-8 in.csv > in-utf8.csv";
        EXPECT_EQ(stops(box.report()),
                  (std::vector<std::string>{"54 Error: 'utf-8' codec can't decode byte " + std::string(encoding.byte) +
                                                " in position 0: invalid start byte (in.csv, line 1). The file is "
                                                "UTF-16, not UTF-8: save it as UTF-8, e.g. " + command,
                                            "54 quvenor exiting"}));
        EXPECT_EQ(leftovers(box), std::vector<std::string>{});
        EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{});

        ASSERT_EQ(box.run_program({"/bin/sh", "-c", command}).status, 0);
        EXPECT_EQ(box.read("in-utf8.csv"), T_CSV);
        const RunResult converted = box.run({"in-utf8.csv", "-target", "T", "-y", "-cleanonly"});
        EXPECT_EQ(converted.status, 0) << converted.out << converted.err;
    }
}

// A byte that is no UTF-8 in a table of a little over 1 MiB, in the first row (met by the header
// read before cleaning) or anywhere after it (met by the cleaner): the run stops with 54, the
// decoder's text, the file, the byte's line and what to do, wherever the reader's blocks are cut.
TEST(DriverE2eClean, UndecodableBytesStopTheRunWith54) {
    constexpr std::size_t kKiB = 1024, kMiB = 1024 * kKiB;
    std::string table = "a,b,T\n";
    for (std::size_t i = 0; table.size() < kMiB + 4 * kKiB; ++i) {
        table += std::to_string(i % 7) + "," + std::to_string(i % 5) + (i % 3 ? ",yes\n" : ",no\n");
    }
    const std::size_t first_row = table.find('\n') + 1;
    const struct {
        std::size_t offset;
        char byte;
        const char* reason;
    } flaws[] = {{2, '\xff', "invalid start byte"},             {first_row, '\xff', "invalid start byte"},
                 {8 * kKiB + 1, '\xff', "invalid start byte"},
                 {20 * kKiB, '\xff', "invalid start byte"},    {kMiB - 1, '\xff', "invalid start byte"},
                 {kMiB + 1, '\xff', "invalid start byte"},     {first_row + 1, '\xe9', "invalid continuation byte"}};
    for (const auto& flaw : flaws) {
        const std::size_t offset = flaw.offset;
        SCOPED_TRACE(offset);
        Sandbox box;
        std::string bad = table;
        bad[offset] = flaw.byte;
        box.write("in.csv", bad);
        const RunResult result = box.run({"in.csv", "-target", "T", "-measureonly", "-json", "r.json"});
        EXPECT_EQ(result.status, 54) << result.err;
        const auto line = 1 + std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(flaw.byte));
        EXPECT_EQ(stops(box.report()),
                  (std::vector<std::string>{"54 Error: 'utf-8' codec can't decode byte " + std::string(byte) +
                                                " in position " + std::to_string(offset) + ": " + flaw.reason +
                                                " (in.csv, line " + std::to_string(line) +
                                                "). The file is not UTF-8: save it as UTF-8, e.g. iconv -f latin1 "
                                                "-t utf-8 in.csv > in-utf8.csv",
                                            "54 quvenor exiting"}));
        EXPECT_EQ(leftovers(box), std::vector<std::string>{});
        EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{});
    }
}

TEST(DriverE2eClean, ATargetAmongTheIgnoredColumnsIsRefused) {
    // The option check refuses it before the run has its report file.
    Sandbox box;
    box.write("in.csv", T_CSV);
    const RunResult result = box.run({"in.csv", "-ignorecolumns", "T", "-target", "T"});
    EXPECT_EQ(result.status, 54);
    EXPECT_NE(result.out.find("Exit code:            54"), std::string::npos) << result.out;
    EXPECT_EQ(leftovers(box), std::vector<std::string>{});
    EXPECT_EQ(box.tmpdir_entries(), std::vector<std::string>{});
}

TEST(DriverE2eClean, AMissingUsedColumnIsReportedAndTheCleanOnlyRunEndsWell) {
    Sandbox box;
    box.write("in.csv", "a,b,c,T\n1,2,3,no\n4,5,6,yes\n");
    const RunResult result = box.run({"in.csv", "-json", "r.json", "-y", "-usecolumns", "a,x", "-cleanonly"});
    EXPECT_EQ(result.status, 0) << result.err;
    const core::Value report = box.report();
    EXPECT_EQ(stops(report), (std::vector<std::string>{"58 Error: Feature x is not in the header.", "0 quvenor exiting"}));
    EXPECT_EQ(report["session"]["exit_code"], core::Value(58));
    EXPECT_EQ(core::py::repr(report["session"]["clean_report"]["ignore_columns"]), "['b', 'c']");
    EXPECT_EQ(leftovers(box), (std::vector<std::string>{"clean.state", "clean<stamp>.csv"}));
}

// A -usecolumns column that is no attribute of the cleaned table (a name that is no column, which
// is recorded as 58; a column that -ignorecolumns leaves out, which the ranking may not keep; the
// target) is left out, and the run builds its predictor from the others, with the attribute
// ranking as without it: the ranking keeps the known column.
TEST(DriverE2eClean, UsedColumnsThatAreNoAttributeLeaveTheOthersInUseWithAndWithoutRanking) {
    std::string table = "a,b,c,d\n";
    for (int i = 0; i < 60; ++i)
        table += std::to_string(i % 5) + "," + std::to_string(i % 3) + "," + std::to_string(i % 7) +
                 (i % 5 > 2 ? ",yes\n" : ",no\n");
    // The report's critical and warning messages, as "MTYPE level text" lines.
    const auto said = [](const core::Value& report) {
        std::vector<std::string> lines;
        for (const auto& m : report["messages"].as_list()) {
            const std::string mtype = m["mtype"].as_str();
            if (mtype == "CRITICAL" || mtype == "WARNING")
                lines.push_back(mtype + " " + core::py::str(m["level"]) + " " + m["blurb"].as_str());
        }
        return lines;
    };
    const std::string missing = "CRITICAL 58 Error: Feature x is not in the header.";
    struct Case {
        std::vector<std::string> options;
        int status;
        std::vector<std::string> said;
        const char* forced;  // the ranking's kept columns; nullptr: no ranking
    } cases[] = {
        {{"-usecolumns", "a,x"}, 58, {missing}, nullptr},
        {{"-usecolumns", "a,x", "-rank"}, 58, {missing}, "[0]"},
        {{"-usecolumns", "a,b", "-ignorecolumns", "b"},
         33,
         {"CRITICAL 33 Error: -usecolumns does not work with -ignorecolumns except when attribute ranking."},
         nullptr},
        {{"-usecolumns", "a,b", "-ignorecolumns", "b", "-rank"},
         0,
         {"WARNING 0 Warning: Feature b is left out with -ignorecolumns, so the attribute ranking cannot keep it."},
         "[0]"},
        {{"-usecolumns", "a,d"}, 0, {}, nullptr},
        {{"-usecolumns", "a,d", "-rank"}, 0, {}, "[0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        Sandbox box;
        box.write("in.csv", table);
        const RunResult result = box.run(with({"in.csv", "-json", "r.json", "-y", "-f", "DT"}, c.options));
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_EQ(result.err, "");
        // The console's messages section shows each of them; the option checker's stop leaves no report.
        for (const std::string& line : c.said) {
            const std::string text = line.substr(line.find(' ', line.find(' ') + 1) + 1);
            EXPECT_NE(result.out.find("\n    " + text + "\n"), std::string::npos) << text << "\n" << result.out;
        }
        const bool built = c.status != 33;
        EXPECT_EQ(box.exists("a.py"), built);
        if (!built) continue;
        const core::Value report = box.report();
        EXPECT_EQ(said(report), c.said);
        if (c.forced != nullptr) {
            EXPECT_EQ(core::py::repr(report["session"]["attributerank"]["forced_idxs"]), c.forced);
        }
    }
}

}  // namespace
}  // namespace quvenor::testing::driver_e2e
