// The attribute-ranking profiler on the small grid, in a temporary current folder.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "core/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "tools/selfcheck/selfcheck.hpp"

namespace quvenor::selfcheck {
namespace {

// Runs the ranking profiler in a temporary folder and checks its console text, the six tables it
// writes and the sizes it hands to the ranking engine. The profiler writes to the current folder,
// so an InFolder must be alive when it is called, and read_cells then loads the tables from the
// same TempDir. The first test uses the real engines, while the next two replace members of
// Engines to force a failure or a shortage of memory. expected_console supplies the fixed part of
// the output, which comes before the summaries.
const char* const NAMES[] = {"time_profile_2_classes.csv", "mem_profile_2_classes.csv",
                             "time_profile_5_classes.csv", "mem_profile_5_classes.csv",
                             "time_profile_10_classes.csv", "mem_profile_10_classes.csv"};

// Splits at each comma and knows no quoting. An empty last cell is lost, since getline finds
// nothing after the final comma, so callers check the row's size.
std::vector<std::vector<std::string>> read_cells(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(core::files::read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// The console lines without the summary's tables: the progress lines, then the summary's headings.
std::string expected_console(const std::string& crash_lines_per_column) {
    std::string s = "Beginning Profiling...\n";
    for (const char* r : {"100", "200", "300"}) {
        s += std::string("Trying all datasets with ") + r + " rows...\n";
        for (const char* c : {"10", "100", "500"}) {
            // The caller's line is added once for each of the nine sizes with its placeholder
            // filled in, so "(<R>, <C>)" becomes "(100, 10)" first. An empty line adds nothing.
            s += std::regex_replace(crash_lines_per_column, std::regex("<R>, <C>"), std::string(r) + ", " + c);
        }
        s += std::string("Done with all datasets with ") + r + " rows!!!\n";
    }
    return s + "Profiling Done!!!\nNote:The x axis is number of columns and y axis is number of rows.\n";
}

TEST(Profiler, SmallGridWritesSixTablesAndPrintsThreeSummaries) {
    testing::TempDir dir;
    // A file left from before must be replaced and not added to; a remaining "old" row would fail
    // the checks of the header and row count.
    dir.write("time_profile_2_classes.csv", "old\n");
    testing::InFolder here(dir.path());
    std::ostringstream out;
    rank_mem_and_time_profiler(true, out, Engines{});
    const std::string text = out.str();
    const std::string progress = expected_console("");
    // This has to stop the test on a mismatch, because the summary is read from the offset
    // progress.size() further down.
    ASSERT_EQ(text.substr(0, progress.size()), progress) << text;

    const std::regex number(R"(\d+\.\d+)");
    for (const char* name : NAMES) {
        const auto cells = read_cells(dir.file(name));
        ASSERT_EQ(cells.size(), 4u) << name;
        EXPECT_EQ(cells[0], (std::vector<std::string>{"0.0", "10_cols", "100_cols", "500_cols"})) << name;
        const char* first[] = {"0.0", "100_rows", "200_rows", "300_rows"};
        for (std::size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(cells[i].size(), 4u) << name;
            EXPECT_EQ(cells[i][0], first[i]);
            // Starting at column 1 and requiring i > 0 leaves out the row labels and the header,
            // so just the nine measurements are matched.
            for (std::size_t j = 1; i > 0 && j < 4; ++j) {
                EXPECT_TRUE(std::regex_match(cells[i][j], number)) << name << ": " << cells[i][j];
            }
        }
    }
    // The summary: three blocks, each table in numpy's form of an array of texts.
    std::size_t at = progress.size();
    // Times and memory differ from run to run, so the expected block is rebuilt from the files
    // just written. The printed cells must be the same texts as those in the tables.
    for (const char* n : {"2", "5", "10"}) {
        const auto time_cells = read_cells(dir.file(std::string("time_profile_") + n + "_classes.csv"));
        const auto mem_cells = read_cells(dir.file(std::string("mem_profile_") + n + "_classes.csv"));
        const std::string block = std::string("N_classes: ") + n + "\nTimes(seconds):\n" +
                                  string_array_text(time_cells) + "\nMemory Use(Mb):\n" +
                                  string_array_text(mem_cells) + "\n-------------------------\n";
        EXPECT_EQ(text.substr(at, block.size()), block);
        at += block.size();
    }
    // Nothing may follow the third block.
    EXPECT_EQ(at, text.size());
}

TEST(Profiler, AFailedRankingPrintsTheCrashLineAndKeepsItsCells) {
    testing::TempDir dir;
    testing::InFolder here(dir.path());
    Engines engines;
    engines.rank = [](const Table& t, int n, std::int64_t k, const std::vector<std::int64_t>& names,
                          const selection::SearchOptions& options) {
        EXPECT_TRUE(options.optimize_test_accuracy);
        // The table has one column more than there are names, for the label: 10 attributes make 11
        // columns.
        EXPECT_EQ(names.size() + 1, t.cols);
        EXPECT_EQ(k, 0);
        // The profiler must survive this error, print its crash line and go on with the next size.
        if (n == 5) throw core::ValueError("ranking failed");
        return selection::RankResult{};
    };
    std::ostringstream out;
    rank_mem_and_time_profiler(true, out, engines);
    const std::string progress = expected_console("Ranking crashed with 5 classes, and (rows, columns) of (<R>, <C>)\n");
    EXPECT_EQ(out.str().substr(0, progress.size()), progress);
    for (const char* name : NAMES) {
        const auto cells = read_cells(dir.file(name));
        // The underscores make this match the two tables for 5 classes alone. The first and last
        // measurements there must keep their starting "0.0", and in the other tables they must
        // differ from it, even though this ranking returns at once.
        const bool failed = std::string(name).find("_5_") != std::string::npos;
        EXPECT_EQ(cells[1][1] == "0.0", failed) << name;
        EXPECT_EQ(cells[3][3] == "0.0", failed) << name;
    }
}

TEST(Profiler, SizesWhoseRankingWouldNotFitTheAvailableMemoryAreNotDrawn) {
    testing::TempDir dir;
    testing::InFolder here(dir.path());
    Engines engines;
    // A set, because the same size comes up again for other class counts and should be listed
    // once.
    std::set<std::pair<std::size_t, std::size_t>> ranked;
    engines.rank = [&](const Table& t, int, std::int64_t, const std::vector<std::int64_t>&,
                       const selection::SearchOptions&) {
        ranked.emplace(t.rows, t.cols);
        return selection::RankResult{};
    };
    // Twice the largest table (300 rows of 501 doubles, 1.2 MB): too little for the rankings of
    // 200 and 300 rows by 500 columns, which peak at about three times their table.
    engines.available_bytes = [] { return 2.0 * 300 * 501 * 8; };
    std::ostringstream out;
    rank_mem_and_time_profiler(true, out, engines);
    const std::string text = out.str();
    for (const char* cell : {"(200, 500)", "(300, 500)"}) {
        for (const char* n : {"2", "5", "10"}) {
            EXPECT_NE(text.find(std::string("Ranking crashed with ") + n + " classes, and (rows, columns) of " + cell),
                      std::string::npos)
                << cell << text;
        }
    }
    EXPECT_EQ(text.find("(100, 500)"), std::string::npos) << text;
    // The columns include the label, so 11 here is the size the console calls 10. The two sizes of
    // 501 columns with 200 and 300 rows must be absent.
    EXPECT_EQ(ranked, (std::set<std::pair<std::size_t, std::size_t>>{
                          {100, 11}, {100, 101}, {100, 501}, {200, 11}, {200, 101}, {300, 11}, {300, 101}}));
    // A size that was passed over keeps its starting cell, just as a failed ranking does.
    EXPECT_EQ(read_cells(dir.file("time_profile_5_classes.csv"))[3][3], "0.0");
}

TEST(Profiler, StringArrayTextIsNumpys) {
    // Rows are parted by a line feed and one space, which lines them up under the first inner
    // bracket, and cells by a space without commas.
    EXPECT_EQ(string_array_text({{"0.0", "10_cols"}, {"100_rows", "0.5"}}), "[['0.0' '10_cols']\n ['100_rows' '0.5']]");
}

}  // namespace
}  // namespace quvenor::selfcheck
