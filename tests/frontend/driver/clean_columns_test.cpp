// Target and column selection on the first record of a small table: the target column, the
// stops with their texts, and the columns -usecolumns leaves to the cleaner.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/clean_fixture.hpp"
#include "frontend/driver/steps.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {
namespace {

// Exercises the step that picks the target column and the feature columns from a table's first
// line. select() writes a small table, sets the options as command-line text and runs
// select_columns, returning the exit status or nothing when the step goes on. The tests then read
// the outcome from run_, which the step fills in, and from the reported messages. Because run_ is
// kept from one call to the next within a test, each call replaces the table and the options
// before the step runs.
class DriverCleanColumns : public testing::CleanFixture {
protected:
    // Runs the step with `options` on a table whose first line is `first_line`.
    std::optional<int> select(const std::string& first_line, const std::string& options) {
        // An empty first line gives a file of no bytes at all, not a blank line above a data row;
        // that other case is written by hand in the test of the stops.
        run_.inputfile = work_.write("in.csv", first_line + (first_line.empty() ? "" : "\n1,2,3,4\n"));
        run_.inputfiles = {"in.csv"};
        set_options(run_.inputfile, options);
        // No value means that the step finished without asking to end the run. Errors that are not
        // exit requests pass through to the test.
        return status_of([this] { select_columns(run_); });
    }
};

TEST_F(DriverCleanColumns, TargetColumnAndTargetName) {
    // target_repr tells a number from a text by its quotes. A headerless table without -target
    // gets the integer 3, the last of four columns, while "-target 3" keeps the user's text '3'.
    // The text is still read as a number for the column, so '+1' selects column 1, and a name that
    // occurs twice selects the first match.
    struct Case {
        const char* first_line;
        const char* options;
        std::int64_t target_column;
        const char* target_repr;
    } cases[] = {
        {"a,b,c", "", 2, "'c'"},
        {"a,b,c", "-target b", 1, "'b'"},
        {"a,b,b,c", "-target b", 1, "'b'"},
        {"1,2,3,4", "-headerless", 3, "3"},
        {"1,2,3,4", "-headerless -target 3", 3, "'3'"},
        {"1,2,3,4", "-headerless -target +1", 1, "'+1'"},
        {"1,2,3,4", "-headerless -ignorecolumns 1,2", 3, "3"},
        {"1,2,3,4", "-headerless -ignorecolumns -1", 3, "3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select(c.first_line, c.options), std::nullopt) << c.first_line << " " << c.options;
        EXPECT_EQ(run_.target_column, c.target_column) << c.first_line << " " << c.options;
        EXPECT_EQ(core::py::repr(run_.target), c.target_repr) << c.first_line << " " << c.options;
    }
    EXPECT_EQ(messages(), "");
    // Run again because run_ still holds the last headerless case.
    select("a,b,c", "");
    EXPECT_EQ(core::py::repr(run_.csv_header), "['a', 'b', 'c']");
    EXPECT_EQ(run_.group<options::TableOptions>().target,
              "");  // the cleaner takes the last column itself
    select("1,2,3,4", "-headerless");
    // Without a header the column numbers serve as names, and they are integers, not texts.
    EXPECT_EQ(core::py::repr(run_.csv_header), "[0, 1, 2, 3]");
}

TEST_F(DriverCleanColumns, StopsWithTheirTexts) {
    // The check against ignoring all features counts list entries, not distinct columns: with four
    // columns, "1,1,1" stops like "0,1,2", since three ignored entries and the target make four.
    // Two entries still pass. An index equal to the number of columns is already out of bounds, as
    // the valid ones run from 0 to 3.
    struct Case {
        const char* first_line;
        const char* options;
        int status;
        const char* text;
    } cases[] = {
        {"", "", 54, "Error: Empty file."},
        {"", "-headerless", 54, "Error: Empty file."},
        {"a,b,c", "-target B", 50, "The specified target B could not be found in header."},
        // A header of one field that holds ';' or a tab: the fields are likely separated by either.
        {"a;b;c", "-target c", 50,
         "The specified target c could not be found in header. The table in.csv has one column. Its fields may be "
         "separated by ';' or tabs; quvenor reads fields separated by commas."},
        {"a\tb\tc", "-target c", 50,
         "The specified target c could not be found in header. The table in.csv has one column. Its fields may be "
         "separated by ';' or tabs; quvenor reads fields separated by commas."},
        {"a;b,c", "-target x", 50, "The specified target x could not be found in header."},
        {"abc", "-target x", 50, "The specified target x could not be found in header."},
        {"1,2,3,4", "-headerless -target 4", 50,
         "The file is headerless and the specified target column index 4 does not exist (valid indices are "
         "[0, ..., 3])."},
        {"1,2,3,4", "-headerless -target -1", 50,
         "The file is headerless and the specified target column index -1 does not exist (valid indices are "
         "[0, ..., 3])."},
        {"1,2,3,4", "-headerless -ignorecolumns 0,1,2", 51,
         "Error: Cannot ignore all features. Header length: 4, Number of Ignored Columns: 3"},
        {"1,2,3,4", "-headerless -ignorecolumns 1,1,1", 51,
         "Error: Cannot ignore all features. Header length: 4, Number of Ignored Columns: 3"},
        {"1,2,3,4", "-headerless -ignorecolumns 4", 100, "A provided ignore columns index is out of bounds"},
        // A bad target ends the run before the column checks.
        {"1,2,3,4", "-headerless -target 9 -ignorecolumns 4", 50,
         "The file is headerless and the specified target column index 9 does not exist (valid indices are "
         "[0, ..., 3])."},
    };
    for (const auto& c : cases) {
        // The full message text is compared, so messages of earlier cases must not remain.
        runreport::FreshRunReport fresh;
        EXPECT_EQ(select(c.first_line, c.options), c.status) << c.text;
        EXPECT_EQ(messages(), "CRITICAL " + std::to_string(c.status) + " " + c.text + "\n");
        // The status is also kept in the run report, apart from the exit request itself.
        EXPECT_EQ(runreport::get_critical_exit_code(), core::Value(c.status));
    }
    // A first line that is empty above rows, and one whose bytes are not UTF-8, name the file.
    const struct {
        // The whole file, unlike the first line handed to select(), which adds a data row of its
        // own.
        std::string text;
        const char* options;
        std::string says;
    } first_lines[] = {
        {"\na,b\n1,2\n", "", " is empty, and quvenor takes the columns from the first line. Remove the empty line."},
        {"\n1,2\n", "-headerless", " is empty, and quvenor takes the columns from the first line. Remove the empty line."},
        {"a,\xff\n1,2\n", "", "Error: 'utf-8' codec can't decode byte 0xff in position 2: invalid start byte ("},
        {"1,\xff\n1,2\n", "-headerless", "Error: 'utf-8' codec can't decode byte 0xff in position 2"},
    };
    for (const auto& c : first_lines) {
        runreport::FreshRunReport fresh;
        run_.inputfile = work_.write("in.csv", c.text);
        set_options(run_.inputfile, c.options);
        EXPECT_EQ(status_of([this] { select_columns(run_); }), 54) << c.says;
        // Searched for in part, because the message also holds the path of the temporary file. The
        // bad byte is at position 2, as "a," fills positions 0 and 1.
        EXPECT_NE(messages().find(c.says), std::string::npos) << messages();
        EXPECT_NE(messages().find(run_.inputfile), std::string::npos) << messages();
        EXPECT_EQ(runreport::get_critical_exit_code(), core::Value(54));
    }
}

TEST_F(DriverCleanColumns, UsedColumnsBecomeTheIgnoredOnesWithoutRank) {
    // Without -rank the list becomes all columns that are neither used nor the target. For
    // "a,b,c,d" with "-usecolumns a,x" the target is d, so b and c remain. A column both ignored
    // and used counts as used: "-ignorecolumns a -usecolumns a,c" leaves b. With -rank the ignored
    // list stays as the user gave it. In the headerless case "-target 03" means column 3, which is
    // therefore not listed.
    struct Case {
        const char* first_line;
        const char* options;
        const char* ignorecolumns;
        const char* messages;
    } cases[] = {
        {"a,b,c,d", "-usecolumns a,x", "b,c", "CRITICAL 58 Error: Feature x is not in the header.\n"},
        {"a,b,c,d", "-ignorecolumns a -usecolumns a,c", "b", ""},
        {"a,b,c,d", "-target b -usecolumns a,c,d", "", ""},
        {"a,b,c,d", "-usecolumns a,x -rank", "", "CRITICAL 58 Error: Feature x is not in the header.\n"},
        {"a,b,c,d", "-ignorecolumns c -usecolumns a -rank", "c", ""},
        {"1,2,3,4", "-headerless -usecolumns 0", "1,2", ""},
        {"1,2,3,4", "-headerless -target 03 -usecolumns 0", "1,2", ""},
        {"1,2,3,4", "-headerless -usecolumns 0,7,-1", "1,2",
         "CRITICAL 58 Error: Feature 7 is not in the header.\nCRITICAL 58 Error: Feature -1 is not in the header.\n"},
        {"1,2,3,4", "-headerless -usecolumns 0 -rank", "", ""},
    };
    for (const auto& c : cases) {
        runreport::FreshRunReport fresh;
        // An unknown feature is reported with code 58, yet the step still finishes; the code does
        // not become an exit status here.
        EXPECT_EQ(select(c.first_line, c.options), std::nullopt) << c.options;
        EXPECT_EQ(run_.group<options::TableOptions>().ignorecolumns, c.ignorecolumns) << c.options;
        EXPECT_EQ(messages(), c.messages) << c.options;
    }
    // The cleaner gets the list itself: one column of no name left out, which its text cannot show.
    for (const char* first_line : {",a,b", "a,,b"}) {
        EXPECT_EQ(select(first_line, "-usecolumns a"), std::nullopt);
        // Joined to text this list would be empty, the same as ignoring nothing.
        EXPECT_EQ(run_.ignorecolumns, std::vector<std::string>{""}) << first_line;
    }
    EXPECT_EQ(select(",a,,b", "-usecolumns a"), std::nullopt);
    // Two unnamed columns give two entries, so equal names are not merged.
    EXPECT_EQ(run_.ignorecolumns, (std::vector<std::string>{"", ""}));
}

// These raise ValueError instead of ending the run with a status and a message. In "1," the
// trailing comma leaves an empty second entry, which is not a number either.
TEST_F(DriverCleanColumns, ANonNumberInAHeaderlessListIsAFailure) {
    EXPECT_THROW(select("1,2,3,4", "-headerless -target x"), core::ValueError);
    EXPECT_THROW(select("1,2,3,4", "-headerless -ignorecolumns 1,"), core::ValueError);
}

}  // namespace
}  // namespace quvenor::frontend::driver
