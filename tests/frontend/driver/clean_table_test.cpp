// Subsampling, cleaning and the class checks on small tables: the cleaner's results in the run,
// the stops of the class checks with the cleaned table left in place, the failures by kind with
// the cleaned table removed, and the scratch file gone however the step ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/pytext.hpp"
#include "frontend/driver/clean_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/session.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::frontend::driver {
namespace {

// Two classes with two rows each: enough to pass the class checks without the question that a
// class of a single row brings up.
const char* const T_CSV = "a,b,T\n1,2,no\n3,4,yes\n5,6,no\n7,8,yes\n";

class DriverCleanTable : public testing::CleanFixture {
protected:
    // Writes the input and points the run at it on every call, because a step that succeeds leaves
    // inputfile naming the cleaned table. A second call without this would clean the first one's
    // output.
    std::optional<int> clean(const std::string& table, const std::string& options) {
        run_.inputfile = work_.write("in.csv", table);
        set_options(run_.inputfile, options);
        return status_of([this] { subsample_and_clean(run_); });
    }
};

TEST_F(DriverCleanTable, TheCleanersResultsBecomeTheRunsValues) {
    EXPECT_EQ(clean(T_CSV, ""), std::nullopt);
    EXPECT_EQ(run_.n_classes, 2);
    EXPECT_EQ(run_.n_instances, 4);
    EXPECT_EQ(run_.n_attrs, 2);
    EXPECT_EQ(core::py::repr(run_.remapping), "{'no': 0, 'yes': 1}");
    EXPECT_EQ(core::py::repr(run_.class_counts), "{'no': 2, 'yes': 2}");
    EXPECT_EQ(run_.all_classes, (std::vector<std::string>{"no", "yes"}));
    EXPECT_EQ(run_.processed_header, (std::vector<std::string>{"a", "b", "T"}));
    EXPECT_EQ(run_.column_index_map, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_FALSE(run_.subsampled);
    EXPECT_EQ(run_.inputfile, "clean123.csv");
    // The cleaned table has no header line, its numbers are written as floats, and the labels are
    // replaced by their remapping: no becomes 0 and yes becomes 1.
    EXPECT_EQ(work_.read("clean123.csv"), "1.0,2.0,0\n3.0,4.0,1\n5.0,6.0,0\n7.0,8.0,1\n");
    EXPECT_TRUE(tmpdir_empty());
    EXPECT_EQ(messages(), "");
    // The headers go into the run report in this order.
    const auto& session = runreport::get_session().as_dict();
    // The session keeps its keys in the order they were added, so the last three show what the
    // step recorded last and in which order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : session) keys.push_back(key.as_str());
    const std::vector<std::string> tail(keys.end() - 3, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"header", "processed_header", "column_index_map"}));
    EXPECT_EQ(core::py::repr(session.at("header")), "['a', 'b', 'T']");
    EXPECT_EQ(core::py::repr(session.at("column_index_map")), "[0, 1, 2]");
}

TEST_F(DriverCleanTable, OptionListsAreCutAtEveryComma) {
    EXPECT_EQ(clean("a,b,c,T\n1,2,3,no\n4,5,6,yes\n7,8,9,no\n0,1,2,yes\n0,1,2,maybe\n0,1,2,maybe\n",
                    "-ignorecolumns a,b -ignoreclasses maybe"),
              std::nullopt);
    // Dropping a and b, input columns 0 and 1, leaves c and T, so the index map below is {2, 3}.
    // The label maybe is dropped from the rows but stays in all_classes, which lists what the data
    // held before the removal.
    EXPECT_EQ(run_.ignorecolumns, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run_.igncol, run_.ignorecolumns);
    EXPECT_EQ(run_.ignorelabels, (std::vector<std::string>{"maybe"}));
    EXPECT_EQ(run_.column_index_map, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(run_.all_classes, (std::vector<std::string>{"no", "yes", "maybe"}));
}

TEST_F(DriverCleanTable, SamplesComeFromTheScratchFile) {
    // A sample is taken just when fewer rows are asked for than the table's four, so 4 and 1000
    // leave subsampled false. Fractions are cut off: 2.9 gives 2 rows, and 0.5 further down gives
    // none. -y is needed because two rows that cover two classes hold one row of each.
    struct Case {
        const char* nsamples;
        bool subsampled;
        std::int64_t n_instances;
    } cases[] = {{"2", true, 2}, {"4", false, 4}, {"1000", false, 4}, {"2.9", true, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(clean(T_CSV, std::string("-y -nsamples ") + c.nsamples), std::nullopt) << c.nsamples;
        EXPECT_EQ(run_.subsampled, c.subsampled) << c.nsamples;
        EXPECT_EQ(run_.n_instances, c.n_instances) << c.nsamples;
        EXPECT_TRUE(tmpdir_empty()) << c.nsamples;
    }
    // A sample of no rows leaves fewer than two classes.
    EXPECT_EQ(clean(T_CSV, "-nsamples 0.5"), 67);
    EXPECT_TRUE(tmpdir_empty());
}

// The step leaves the table to the run, whose guard before the build removes it
// (DriverE2eClean.NoStopBeforeTheBuildLeavesATableOfItsOwn).
TEST_F(DriverCleanTable, ClassStopsLeaveTheCleanedTable) {
    const std::string lead = "\nThere must be at least two classes in the data after removing classes. The data contained ";
    struct Case {
        const char* table;
        const char* options;
        int status;
        std::string text;
    } cases[] = {
        {"a,T\n1,x\n2,x\n", "", 67, lead + "1 classes and 0 classes were removed."},
        {T_CSV, "-ignoreclasses yes", 67, lead + "2 classes and 1 class was removed."},
        {"a,T\n1,x\n2,x\n", "-ignoreclasses maybe", 67, lead + "2 classes and 1 class was removed."},
        // Fewer than two classes wins over labels that are not there.
        {"a,T\n1,x\n2,x\n3,y\n", "-ignoreclasses y,z", 67, lead + "2 classes and 2 classes were removed."},
        {"a,T\n1,x\n2,x\n3,y\n", "", 59, "Error: User abort."},
    };
    // With /dev/null as standard input the question about the single-row class y meets the end of
    // input at once. That counts as a refusal and gives 59, where a terminal would keep the test
    // waiting.
    const int no_terminal = ::open("/dev/null", O_RDONLY);
    ASSERT_EQ(::dup2(no_terminal, STDIN_FILENO), STDIN_FILENO);
    for (const auto& c : cases) {
        runreport::FreshRunReport fresh;
        // Takes away the table of the pass before, so that finding one afterwards proves this pass
        // wrote it.
        std::filesystem::remove(work_.file("clean123.csv"));
        EXPECT_EQ(clean(c.table, c.options), c.status) << c.options;
        EXPECT_EQ(messages(), "CRITICAL " + std::to_string(c.status) + " " + c.text + "\n");
        EXPECT_TRUE(in_work("clean123.csv")) << c.options;
        EXPECT_TRUE(tmpdir_empty()) << c.options;
        // The class stops come before the headers are recorded, so the fresh report has no index
        // map.
        EXPECT_EQ(runreport::get_session_value("column_index_map"), core::Value()) << c.options;
    }
    ::close(no_terminal);
    // -y accepts classes of a single row.
    EXPECT_EQ(clean("a,T\n1,x\n2,x\n3,y\n", "-y"), std::nullopt);
}

TEST_F(DriverCleanTable, LabelsToDropThatTheDataLacks) {
    // Python builds the expected text, so the list quoting is checked against the real repr,
    // including the double quotes around it's. The trailing comma makes an empty third label,
    // which counts as missing along with maybe.
    const std::string expected = quvenor::testing::python(
        "all_classes = ['no', 'yes', \"it's\"]\n"
        "ignorelabels = \"it's,maybe,\".split(',')\n"
        "missing = [c for c in ignorelabels if c not in all_classes]\n"
        "print('\\nThere were classes specified for removal that were not found in the input data.\\n'\n"
        "      + 'Classes in the data: ' + repr(all_classes) + '\\n'\n"
        "      + 'Classes to be removed: ' + repr(ignorelabels) + '\\n'\n"
        "      + 'Classes to be removed not in the data: ' + repr(missing), end='')\n");
    // Removing it's still leaves no and yes with two rows each, so neither the 67 stop nor the
    // single-row question gets in first, and the check for missing labels is reached.
    EXPECT_EQ(clean("a,T\n1,no\n2,yes\n3,it's\n4,no\n5,yes\n", "-ignoreclasses it's,maybe,"), 68);
    EXPECT_EQ(messages(), "CRITICAL 68 " + expected + "\n");
    EXPECT_EQ(run_.ignorelabels, (std::vector<std::string>{"it's", "maybe", ""}));
    EXPECT_TRUE(in_work("clean123.csv"));
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(DriverCleanTable, FailuresRemoveTheCleanedTableAndStopByKind) {
    struct Case {
        const char* table;
        const char* options;
        int status;
        const char* text;
    } cases[] = {
        {T_CSV, "-ignorecolumns T -target T", 54, "Error: The target column 2 is among those columns being ignored."},
        {T_CSV, "-cm {'no':0,'yes':1}", 54, "Error: Manual class mapping must be onto contiguous integers from 0 to n."},
        {"a,b,T\n1,2,no\n3\n", "", 50, "Error: line 3 has 1 field, the header has 3."},
        {"a,b,T\n1,2,\xff\xfe\n", "", 54, nullptr},
    };
    for (const auto& c : cases) {
        runreport::FreshRunReport fresh;
        EXPECT_EQ(clean(c.table, c.options), c.status) << c.options;
        // Must hold before the lines below index the first message.
        ASSERT_EQ(runreport::messages().size(), 1u) << messages();
        EXPECT_EQ(runreport::messages()[0].level(), c.status);
        if (c.text) {
            EXPECT_EQ(runreport::messages()[0].blurb(), c.text);
        }
        EXPECT_FALSE(runreport::messages()[0].error().is_none());  // the failure is attached
        EXPECT_FALSE(in_work("clean123.csv")) << c.options;
        EXPECT_TRUE(tmpdir_empty()) << c.options;
    }
    // The refused mapping came after the headers were recorded, and before the mapping record.
    EXPECT_EQ(clean(T_CSV, "-cm {'no':0,'yes':1}"), 54);
    EXPECT_NE(runreport::get_session_value("column_index_map"), core::Value());
    EXPECT_EQ(runreport::get_session_value("class_mapping"), core::Value());
}

TEST_F(DriverCleanTable, AMissingInputIsAnOrdinaryFailure) {
    // Set by hand because clean would write the input file first, and here it has to be absent.
    run_.inputfile = "nosuch.csv";
    set_options("nosuch.csv", "");
    EXPECT_EQ(status_of([this] { subsample_and_clean(run_); }), 50);
    EXPECT_EQ(messages(), "CRITICAL 50 Error: [Errno 2] No such file or directory: 'nosuch.csv'\n");
    EXPECT_TRUE(tmpdir_empty());
}

TEST_F(DriverCleanTable, ACleanedTableThatCannotBeRemovedIsAWarningFirst) {
    // A folder in the cleaned table's place: the cleaner cannot write it, nor the handler remove it.
    std::filesystem::create_directories(work_.path() / "clean123.csv" / "inside");
    // The folder inside keeps clean123.csv from being empty, so removing it as a single entry
    // fails too.
    EXPECT_EQ(clean(T_CSV, ""), 50);
    const std::string text = messages();
    // The warning is compared whole, but the critical only by its first 16 characters: status 50
    // and the start of its text. The rest tells why the write failed and is left open.
    EXPECT_EQ(text.substr(0, text.find('\n')), "WARNING 0 Exception encountered while cleaning tmp file clean123.csv");
    EXPECT_EQ(text.substr(text.find('\n') + 1, 16), "CRITICAL 50 Erro");
    EXPECT_TRUE(tmpdir_empty());
}

}  // namespace
}  // namespace quvenor::frontend::driver
