// The attribute ranking step: the request it makes, the ranking and the ignored columns in input
// column numbers, the overfit warning and the failures that end the run.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/measure_fixture.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {
namespace {

using DriverMeasureRanking = MeasureFixture;
using quvenor::testing::Events;

// The column numbers here are positions in the processed table. The tests expect positions 0, 1
// and 2 back as input columns 1, 3 and 4, so the selection [2, 0] becomes [4, 1] and the
// progression pair [2, 0.8] becomes [4, 0.8]. The forced_idxs list is expected back unchanged.
const std::string REPORT =
    R"({"to_select_idxs": [2, 0], "to_ignore_idxs": [1], "noncontributing_idxs": [], "forced_idxs": [0, 2],)"
    R"( "test_accuracy_progression": [[2, 0.8], [0, 0.85]], "risk_progression": [0.5], "baseline_acc": 0.5,)"
    R"( "overfit_risk": 0.1})";

// A report of one selected column and nothing else, to be closed by the test.
const std::string BASE =
    R"({"to_select_idxs": [0], "to_ignore_idxs": [], "noncontributing_idxs": [], "test_accuracy_progression": [])";

// The rank option is left unset, which differs from a rank of 0: the tests below set 0 and do get
// a ranking.
TEST_F(DriverMeasureRanking, WithoutRankNothingHappens) {
    ::testing::internal::CaptureStdout();
    rank_attributes(run);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(session("attributerank").is_none());
    EXPECT_TRUE(session("ignorecolumns").is_none());
    EXPECT_EQ(out.str(), "");
}

TEST_F(DriverMeasureRanking, RecordsTheRankingAndTheIgnoredColumnsInInputColumnNumbers) {
    // One run of the step: request is the exact call the endpoint must see, and expected_igncol is
    // the list of ignored columns afterwards. The length of expected_igncol also picks the answer,
    // where a single entry stands for a ranking that ignores nothing.
    struct Case {
        const char* name;
        bool headerless;
        bool measureonly;
        std::int64_t rank;
        std::vector<std::string> processed_header;
        std::vector<std::string> igncol;
        std::string request;
        std::vector<std::string> expected_igncol;
    };
    // Position 1 is the ignored one. With a header it adds that column's name, "d". Without one it
    // adds the input column number as text, "3", although the processed header calls the column
    // "1". Names already in igncol stay in front.
    const std::vector<Case> cases = {
        {"names", false, false, 0, {"b", "d", "e", "T"}, {"a"},
         "attributeRank('T', 'clean123.csv', True, False, 0, 1, [0, 2])", {"a", "d"}},
        {"headerless", true, false, 5, {"0", "1", "2", "target"}, {"0", "2"},
         "attributeRank('T', 'clean123.csv', True, False, 5, 1, [0, 2])", {"0", "2", "3"}},
        {"nothing ignored", false, true, 0, {"b", "d", "e", "T"}, {"a"},
         "attributeRank('T', 'clean123.csv', True, True, 0, 1, [0, 2])", {"a"}},
    };
    for (const Case& c : cases) {
        // A new report for each case keeps the sections recorded by one case out of the checks of
        // the next.
        runreport::FreshRunReport fresh;
        seed_session();
        events.clear();
        run.group<options::TableOptions>().headerless = c.headerless;
        run.group<options::BuildOptions>().measureonly = c.measureonly;
        run.group<options::TableOptions>().attributerank = c.rank;
        run.group<options::BuildOptions>().optimize = core::Value(1);
        // This list comes back as the last argument of the expected request, [0, 2]. The rank and
        // measureonly values vary between the cases and show up there as the fifth and fourth
        // arguments.
        run.col_idxs_to_keep = {0, 2};
        run.processed_header = c.processed_header;
        run.igncol = c.igncol;
        std::string answer = REPORT;
        // The first "[1]" in REPORT is the value of to_ignore_idxs, so replacing those three
        // characters empties that list alone. Any earlier "[1]" added to REPORT would be hit
        // instead.
        if (c.expected_igncol.size() == 1) answer.replace(answer.find("[1]"), 3, "[]");
        endpoint->answers["attributeRank"] = answer;
        rank_attributes(run);
        // The comparison covers order as well as content: the table is uploaded first, then comes
        // the token, then the ranking request, with nothing in between or after.
        EXPECT_EQ(events, (Events{"upload clean123.csv", "token", c.request})) << c.name;
        EXPECT_EQ(run.igncol, c.expected_igncol) << c.name;
        const core::Value ranking = session("attributerank");
        // Comparing the dumped text checks the order of the keys too, and that fields without
        // column numbers, such as baseline_acc, come through unchanged.
        EXPECT_EQ(core::json::dumps(ranking),
                  std::string(R"({"to_select_idxs": [4, 1], "to_ignore_idxs": )") +
                      (c.expected_igncol.size() == 1 ? "[]" : "[3]") +
                      R"(, "noncontributing_idxs": [], "forced_idxs": [0, 2],)"
                      R"( "test_accuracy_progression": [[4, 0.8], [1, 0.85]], "risk_progression": [0.5],)"
                      R"( "baseline_acc": 0.5, "overfit_risk": 0.1})")
            << c.name;
        // The recorded section must hold the complete list of ignored columns, not just those the
        // ranking added. It is written even when nothing was added, as ["a"] in the last case.
        core::List recorded(c.expected_igncol.begin(), c.expected_igncol.end());
        EXPECT_EQ(session("ignorecolumns"), core::Value(recorded)) << c.name;
        EXPECT_EQ(run.warnings, 0) << c.name;
    }
}

TEST_F(DriverMeasureRanking, AHighOverfitRiskWarns) {
    // The text is compared to the letter, line breaks and indents included. It starts with its own
    // "WARNING: ", and the message expected below has that word once more in front.
    const std::string warning =
        "WARNING: We detected a higher than usual risk of spurious features\n"
        "    and attribute ranking may be compromised. We reccomend assessing\n"
        "    the predictors's validation accuracy, and if quvenor did not split\n"
        "    the data, using -split. Otherwise try building a model without\n"
        "    -rank and/or adding more rows to the data.";
    run.group<options::TableOptions>().attributerank = 0;
    // Each risk is spliced into the answer as JSON, so the quoted ones arrive as strings and must
    // still be read as numbers, with surrounding blanks allowed. The limit itself warns: 0.9 does,
    // 0.89999 does not.
    for (const auto& [risk, warns] : std::vector<std::pair<std::string, bool>>{
             {"0.9", true}, {"0.89999", false}, {"\"0.95\"", true}, {"1", true}, {"\" 0.2 \"", false}}) {
        runreport::FreshRunReport fresh;
        seed_session();
        // Starting from 2 shows that the count is raised by one and not merely set: 3 after a
        // warning, still 2 without.
        run.warnings = 2;
        endpoint->answers["attributeRank"] = BASE + R"(, "overfit_risk": )" + risk + "}";
        rank_attributes(run);
        EXPECT_EQ(run.warnings, warns ? 3 : 2) << risk;
        // A case that expects no message directly follows one that warns, so messages must not
        // carry over from one pass to the next.
        EXPECT_EQ(messages(), warns ? std::vector<std::string>{"WARNING: " + warning} : std::vector<std::string>{})
            << risk;
    }
}

TEST_F(DriverMeasureRanking, FaultyAnswersAreFailuresOfTheRun) {
    // The kind is the name of the Python exception that the error stands for.
    struct Case {
        const char* name;
        std::string answer;
        bool headerless;
        std::string kind;
    };
    // The progression entry 4 lies past the four processed columns, numbered 0 to 3. In the
    // headerless case, ignored position 1 is the column "d", which is no number where a column
    // number is needed, hence the ValueError.
    const std::vector<Case> cases = {
        {"position beyond the table",
         R"({"to_select_idxs": [0], "to_ignore_idxs": [], "noncontributing_idxs": [],)"
         R"( "test_accuracy_progression": [[4, 0.5]], "overfit_risk": 0})",
         false, "IndexError"},
        {"no column list", R"({"to_select_idxs": [0], "to_ignore_idxs": [], "overfit_risk": 0})", false, "KeyError"},
        {"no overfit risk", BASE + "}", false, "KeyError"},
        {"overfit risk no number", BASE + R"(, "overfit_risk": "high"})", false, "ValueError"},
        {"headerless ignored name",
         R"({"to_select_idxs": [0], "to_ignore_idxs": [1], "noncontributing_idxs": [],)"
         R"( "test_accuracy_progression": [], "overfit_risk": 0})",
         true, "ValueError"},
    };
    run.group<options::TableOptions>().attributerank = 0;
    for (const Case& c : cases) {
        run.group<options::TableOptions>().headerless = c.headerless;
        run.processed_header = {"b", "d", "e", "T"};
        endpoint->answers["attributeRank"] = c.answer;
        try {
            rank_attributes(run);
            // Reached only if the step accepts the faulty answer. The failure is recorded without
            // throwing, so the remaining cases still run.
            ADD_FAILURE() << c.name;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name;
        }
    }
}

TEST_F(DriverMeasureRanking, AMismatchedTableEndsWithStatusOneBeforeAnySection) {
    run.group<options::TableOptions>().attributerank = 0;
    // Three names, where the other tests give the processed table four.
    run.processed_header = {"b", "d", "T"};
    ::testing::internal::CaptureStdout();
    try {
        // No answer is set for the request here, as the run has to end on the mismatch. The exit
        // is an ExitRequest carrying the status, caught by its own type.
        rank_attributes(run);
        ADD_FAILURE();
    } catch (const core::ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // An ended run must leave no ranking section behind in the report.
    EXPECT_TRUE(session("attributerank").is_none());
}

}  // namespace
}  // namespace quvenor::frontend::driver
