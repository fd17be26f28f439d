// The option checker: the options' own checks and the rules between options keep one order, which
// decides the order of the messages and the run's status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frontend/checker.hpp"
#include "runreport/run_report.hpp"

namespace {

using namespace quvenor;

struct Checked {
    std::vector<runreport::Message> messages;
    int status = -1;  // -1 when the run may go on
};

// The checker's verdict on the command line `words`, on a machine without the packager.
Checked check(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    frontend::options::Args args =
        frontend::options::parse({.version = "v1", .version_entry = "v1", .server = "s"}, words, out, err);
    const runreport::FreshRunReport report;
    Checked checked;
    try {
        frontend::checker::tovrel_argparse_checker(args, [] { return false; });
    } catch (const core::ExitRequest& request) {
        checked.status = request.status;
    }
    checked.messages = runreport::messages();
    return checked;
}

TEST(FrontendChecker, OwnChecksKeepTheirPlacesAmongTheRules) {
    // Each message as its status, a warning as W.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> messages;
        int status;
    } cases[] = {
        {{"t.csv"}, {}, -1},
        {{"t.csv", "-e", "0", "-stopat", "0"}, {"22", "23"}, 23},
        {{"t.csv", "-o", "", "-rank", "-ignorecolumns", "x", "-headerless", "-e", "0"}, {"20", "21", "22", "104"}, 104},
        {{"t.csv", "-e", "150", "-f", "NN", "-stopat", "101"}, {"24", "25", "26"}, 26},
        {{"t.csv", "-stopat", "100.5", "-f", "QC", "-e", "101", "-balance"}, {"24", "W", "25", "26"}, 26},
        {{"t.csv", "-f", "XY", "-balance", "-magic", "m", "-l", "exe"}, {"25", "28", "29", "30"}, 30},
        {{"t.csv", "-nosplit", "-split", "5", "-cm", "{'T':1}", "-e", "2", "-target", "T", "-ignorecolumns", "T"},
         {"31", "102", "34", "57", "54"}, 54},
        {{"t.csv", "-split", "101", "-measureonly", "-e", "3", "-usecolumns", "a", "-ignorecolumns", "b"},
         {"33", "W", "102"}, 102},
        {{"VERSION", "-split", "9", "-f", "QC", "-e", "5", "-nopriming"}, {"W", "W", "102", "56"}, 56},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += " " + w;
        const Checked checked = check(c.words);
        std::vector<std::string> messages;
        for (const auto& m : checked.messages)
            messages.push_back(m.mtype() == "CRITICAL" ? std::to_string(m.level()) : "W");
        EXPECT_EQ(messages, c.messages) << line;
        EXPECT_EQ(checked.status, c.status) << line;
    }
}

TEST(FrontendChecker, AClassMappingThatIsNotJsonCarriesTheReadersError) {
    const Checked checked = check({"t.csv", "-cm", "{'T':1}"});
    ASSERT_EQ(checked.messages.size(), 1u);
    EXPECT_EQ(checked.messages[0].blurb(),
              "Error: Class mapping needs to be in JSON syntax. For example: -cm {\\\"T\\\":1, \\\"F\\\":0}");
    EXPECT_TRUE(checked.messages[0].error().failure());
    EXPECT_EQ(checked.status, 34);
}

}  // namespace
