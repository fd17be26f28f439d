// Recorded command lines walked word by word against the parameter documentation table: each
// option alone or with its value, data files by their ".csv" ending, and any other word a failure.
// The samples and the command of every saved run report named report.json in a working copy of
// tests/fixtures/reporting/test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "core/files.hpp"
#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "reporting/parameters.hpp"
#include "saved_reports.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using templating::Object;
using Words = std::vector<std::string>;

class ZmkParametersTest : public ::testing::Test {
protected:
    // What the walk printed, one line per word or pair, and the failure that ended it ("" when
    // every word was known).
    struct Walk {
        std::string lines;
        std::string failure;
    };

    static std::string strip_leading_hyphens(const std::string& user_input) {
        const auto first = user_input.find_first_not_of('-');
        return first == std::string::npos ? "" : user_input.substr(first);
    }

    // The command walk. The option kinds are the table's is_simple: "yes" stands alone, "no" takes
    // the next word, anything else ("maybe") takes it when decode_maybe_param says so. A pair
    // without a next word prints None in its place.
    static Walk process_command_array(const Words& command_array) {
        Walk walk;
        const std::size_t n = command_array.size();
        for (std::size_t i = 0; i < n;) {
            const std::string& word = command_array[i];
            const std::optional<std::string> next =
                i + 1 < n ? std::optional<std::string>(command_array[i + 1]) : std::nullopt;
            const std::string pair = word + " " + next.value_or("None") + "\n";
            if (const core::Value* entry = parameters().find(strip_leading_hyphens(word))) {
                const std::string& kind = (*entry)["is_simple"].as_str();
                const bool alone = kind == "yes" ||
                                   (kind != "no" && decode_maybe_param(Object::text(word),
                                                                       next ? Object::text(*next) : Object::none()));
                walk.lines += alone ? word + "\n" : pair;
                i += alone ? 1 : 2;
            } else if (word.ends_with(".csv")) {
                walk.lines += word + " is a data file\n";
                ++i;
            } else {
                walk.lines += word + " is UNKNOWN\n";
                walk.failure = word + " is UNKNOWN parameter";
                break;
            }
        }
        std::cout << walk.lines;
        return walk;
    }

    static void expect_walk(const Words& command, const std::string& lines) {
        const Walk walk = process_command_array(command);
        EXPECT_EQ(walk.failure, "");
        EXPECT_EQ(walk.lines, lines);
    }

    static std::vector<std::string> saved_reports() {
        return testing::get_report_json_files(functional_test_results_dir, testing::NameMatch::exact,
                                              core::log::get_logger("reporting.test_zmk_parameters"));
    }

    static inline const char* const functional_test_results_dir = "test/data/target";
    static inline const Words spect06_command = {
        "spectrometer.csv", "--output", "a.py", "--forcemodel", "NN", "-target", "ID-type", "-ignorecolumns",
        "LRS-name,binaryClass", "-rank", "-v", "-json", "report.json", "--yes"};
    static inline const Words enumerated44_command = {"wine.csv", "--output", "a.py", "--forcemodel", "NN",
                                                      "-headerless", "-json", "report.json", "--yes"};
    static inline const Words enumerated23_command = {
        "bank.csv", "--output", "a.py", "--forcemodel", "NN", "-headerless", "-ignorecolumns", "2", "--effort", "4",
        "-json", "report.json", "--yes"};

    testing::SavedReportsFolder folder_;
};

TEST_F(ZmkParametersTest, test_spect06) {
    expect_walk(spect06_command,
                "spectrometer.csv is a data file\n--output a.py\n--forcemodel NN\n-target ID-type\n"
                "-ignorecolumns LRS-name,binaryClass\n-rank\n-v\n-json report.json\n--yes\n");
}

TEST_F(ZmkParametersTest, test_enumerated44) {
    expect_walk(enumerated44_command,
                "wine.csv is a data file\n--output a.py\n--forcemodel NN\n-headerless\n-json report.json\n--yes\n");
}

TEST_F(ZmkParametersTest, test_enumerated23) {
    expect_walk(enumerated23_command,
                "bank.csv is a data file\n--output a.py\n--forcemodel NN\n-headerless\n-ignorecolumns 2\n"
                "--effort 4\n-json report.json\n--yes\n");
}

TEST_F(ZmkParametersTest, test_functional_tests) {
    const auto reports = saved_reports();
    ASSERT_EQ(reports.size(), 3u);
    for (const std::string& path : reports) {
        const core::Value report = core::json::parse(core::files::read_file(path));
        Words command;
        for (const core::Value& word : report["command"].as_list()) command.push_back(word.as_str());
        const Walk walk = process_command_array(command);
        ASSERT_EQ(walk.failure, "") << path;
    }
}

TEST_F(ZmkParametersTest, test_get_report_json_files) {
    for (const std::string& path : saved_reports()) {
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::path(path).extension(), ".json") << path;
    }
}

// The walk's rules where a word is on the edge: the maybe rule of "-rank" as written only, the
// exact data-file ending, a pair cut short at the end, an empty command line.
TEST_F(ZmkParametersTest, TheWalkStopsAtTheFirstUnknownWord) {
    const struct {
        Words command;
        std::string lines, failure;
    } cases[] = {
        {{"t.csv", "-rank", "5", "-v"}, "t.csv is a data file\n-rank 5\n-v\n", ""},
        {{"-rank", "-target", "T"}, "-rank\n-target T\n", ""},
        {{"--rank", "5"}, "--rank\n5 is UNKNOWN\n", "5 is UNKNOWN parameter"},
        {{"-attributerank", "5", "-v"}, "-attributerank\n5 is UNKNOWN\n", "5 is UNKNOWN parameter"},
        {{"T.CSV", "-v"}, "T.CSV is UNKNOWN\n", "T.CSV is UNKNOWN parameter"},
        {{"t.csv.gz"}, "t.csv.gz is UNKNOWN\n", "t.csv.gz is UNKNOWN parameter"},
        {{"-y"}, "-y is UNKNOWN\n", "-y is UNKNOWN parameter"},
        {{"t.csv", "-json"}, "t.csv is a data file\n-json None\n", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        const Walk walk = process_command_array(c.command);
        EXPECT_EQ(walk.lines, c.lines) << c.lines;
        EXPECT_EQ(walk.failure, c.failure) << c.lines;
    }
}

TEST_F(ZmkParametersTest, TheTableSplitsItsKeysByIsSimple) {
    std::map<std::string, int> kinds;
    for (const auto& [key, entry] : parameters()) ++kinds[entry["is_simple"].as_str()];
    EXPECT_EQ(parameters().size(), 45u);
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"maybe", 2}, {"no", 23}, {"yes", 20}}));
}

}  // namespace
}  // namespace quvenor::reporting
