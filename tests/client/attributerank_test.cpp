/*
 * Drives the facade's attribute ranking against the recording session and endpoint of
 * FacadeFixture, so no server is involved. The fake endpoint hands back a prepared JSON text,
 * which the facade turns into a report and an ignore list; the tests compare both and the recorded
 * order of upload, token and remote call. A table that does not fit the header ends in an
 * ExitRequest before that sequence starts.
 */
#include <gtest/gtest.h>

#include "client/facade_fakes.hpp"
#include "client/meter.hpp"
#include "runreport/session.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quvenor::testing;
using MeterAttributeRank = FacadeFixture;

// Five names, so a table's first line needs five fields. The blanks of " b " show that names are
// trimmed in the ignore list ("b,d") but printed as they stand in a report ("c a  b  ").
const std::vector<std::string> header = {"a", " b ", "c", "d", "y"};

struct RankCase {
    const char* name;
    bool just_rank;
    long topn;
    std::string answer;
    std::string report;
    std::string ignored;
};

TEST_F(MeterAttributeRank, ReportTextsAndIgnoreLists) {
    TempDir dir;
    // The short second row passes because only the first line's fields are held against the
    // header.
    const std::string table = dir.write("t.csv", "1,2,3,4,5\n1,2\n");
    const std::string base = R"({"to_select_idxs": [2, 0], "to_ignore_idxs": [1, 3])";
    const std::string using_only = "Using only the important columns: c a \n";
    const std::string warning = "Warning: Please add more rows to ensure results are not anecdotal.";
    // Risks print as percentages with up to six significant digits, so 0.123456789 gives 12.3457%;
    // 2.5 is capped at 100.0%, and 0.000004, which is 0.0004%, shows as <0.001%. The warning is
    // absent at 0.25 and present at 0.5.
    const std::vector<RankCase> cases = {
        {"risk 0.25", false, 0, base + R"(, "overfit_risk": 0.25})",
         using_only + "Risk of coincidental column correlation: 25.0%\n", "b,d"},
        {"risk 0.5", false, 0, base + R"(, "overfit_risk": 0.5})",
         using_only + "Risk of coincidental column correlation: 50.0%\n" + warning, "b,d"},
        {"risk 2.5", false, 0, base + R"(, "overfit_risk": 2.5})",
         using_only + "Risk of coincidental column correlation: 100.0%\n" + warning, "b,d"},
        {"risk tiny", false, 0, base + R"(, "overfit_risk": 0.000004})",
         using_only + "Risk of coincidental column correlation: <0.001%\n", "b,d"},
        {"risk rounded", false, 0, base + R"(, "overfit_risk": 0.123456789})",
         using_only + "Risk of coincidental column correlation: 12.3457%\n", "b,d"},
        {"no risk", false, 0, base + "}", using_only, "b,d"},
        {"ranking", true, 0, base + "}",
         "Importance ranking of columns (in order of most important to least): c a \n"
         "Number of noncontributing columns: 2\n",
         "b,d"},
        {"top ranking", true, 3, base + R"(, "noncontributing_idxs": [1]})",
         "Top 2 important columns (in order of most important to least): c a \n"
         "Number of noncontributing columns: 1\n",
         "0,2,3"},
        {"top columns", false, 2, base + R"(, "noncontributing_idxs": [1], "overfit_risk": 0.1})",
         "Using the top 2 most important column(s): c a  b  \nRisk of coincidental column correlation: 10.0%\n", "b,d"},
    };
    for (const auto& c : cases) {
        endpoint->answers["attributeRank"] = c.answer;
        // The fixture's list grows with each call, and the comparison below wants the events of
        // one call alone.
        events.clear();
        const auto [report, ignored] = quvenor::client::Meter::attributerank(header, table, false, c.just_rank, c.topn);
        EXPECT_EQ(report, c.report) << c.name;
        EXPECT_EQ(ignored, c.ignored) << c.name;
        EXPECT_EQ(events, (Events{"upload " + table, "token",
                                  "attributeRank('T', 't.csv', True, " + std::string(c.just_rank ? "True" : "False") +
                                      ", " + std::to_string(c.topn) + ", -1, [])"}))
            << c.name;
    }
    // A true third argument returns the server's JSON unchanged, here still the last case's
    // answer; the trailing 1 and {4} replace the defaults -1 and [].
    const auto [json, ignored] = quvenor::client::Meter::attributerank(header, table, true, false, 2, 1, {4});
    EXPECT_EQ(json, cases.back().answer);
    EXPECT_EQ(ignored, "b,d");
    EXPECT_EQ(events.back(), "attributeRank('T', 't.csv', True, False, 2, 1, [4])");
}

TEST_F(MeterAttributeRank, AFieldCountMismatchEndsWithStatusOneAndSendsNothing) {
    TempDir dir;
    // An empty first line counts as 0 fields, and the quoted comma of "x,y" separates nothing,
    // which leaves 3.
    for (const auto& [text, shown] : std::vector<std::pair<std::string, std::string>>{
             {"1,2,3,4,5,6\n", "6"}, {"\n1,2,3,4,5\n", "0"}, {"\"x,y\",2,3\n", "3"}}) {
        out.str("");
        try {
            quvenor::client::Meter::attributerank(header, dir.write("t.csv", text));
            FAIL() << text;
        } catch (const quvenor::core::ExitRequest& request) {
            EXPECT_EQ(request.status, 1);
        }
        EXPECT_EQ(out.str(), "The " + shown +
                                 " columns present in the data passed to attribute rank does not match the 5 "
                                 "columns that were expected.\n");
    }
    // The list is not cleared between the tables, so this covers all three.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(quvenor::runreport::get_critical_exit_code(), Value(1));
}

}  // namespace
