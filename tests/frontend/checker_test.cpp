// The option checker: the options' own checks and the rules between options keep one order, which
// decides the order of the messages and the run's status.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/errors.hpp"
#include "frontend/args.hpp"
#include "frontend/checker.hpp"
#include "frontend/options.hpp"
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

// The command-line word of a limit (the table's limits are whole numbers).
std::string word_of(double value) { return std::to_string(static_cast<long long>(value)); }

// Each bound of an option's range refuses the first whole value past the limit it declares (the
// limit itself where it is open) with its status and message, and takes the value on the limit
// (the next whole value inward where it is open). A NaN compares false with every limit: the lower
// bound of an option of real numbers refuses it, its upper bound adds no second message.
TEST(FrontendChecker, EachBoundRefusesTheValuesPastItsDeclaredLimit) {
    std::size_t bounds = 0;
    for (const frontend::options::OwnCheck& own : frontend::options::own_checks()) {
        if (!own.limit) continue;
        ++bounds;
        const double outward = own.bound == frontend::options::Bound::lower ? -1 : 1;
        const std::string past = word_of(own.limit->open ? own.limit->value : own.limit->value + outward);
        const std::string within = word_of(own.limit->open ? own.limit->value - outward : own.limit->value);
        const Checked refused = check({"t.csv", own.option, past});
        EXPECT_EQ(refused.status, own.status) << own.option << " " << past;
        ASSERT_FALSE(refused.messages.empty()) << own.option << " " << past;
        EXPECT_EQ(refused.messages.back().blurb(), own.message) << own.option << " " << past;
        EXPECT_EQ(check({"t.csv", own.option, within}).status, -1) << own.option << " " << within;
        if (own.bound != frontend::options::Bound::lower ||
            !std::holds_alternative<core::Value frontend::options::Args::*>(own.member))
            continue;
        for (const char* nan : {"nan", "NaN", "-nan"}) {
            const Checked no_number = check({"t.csv", own.option + "=" + nan});
            EXPECT_EQ(no_number.status, own.status) << own.option << " " << nan;
            ASSERT_EQ(no_number.messages.size(), 1u) << own.option << " " << nan;
            EXPECT_EQ(no_number.messages.back().blurb(), own.message) << own.option << " " << nan;
        }
    }
    EXPECT_GT(bounds, 0u);
}

// Each refusal of an option refuses the value word its entry gives as its example with its status
// and message (a positional's example is the whole command line).
TEST(FrontendChecker, EachRefusalRefusesItsExampleWithItsMessage) {
    std::size_t refusals = 0;
    for (const frontend::options::OwnCheck& own : frontend::options::own_checks()) {
        if (own.limit) continue;
        ++refusals;
        if (!own.example) {
            ADD_FAILURE() << own.option << ": a .refuse without the example value it refuses (its last argument)";
            continue;
        }
        const std::vector<std::string> words =
            own.option.starts_with("-") ? std::vector<std::string>{"t.csv", own.option, *own.example}
                                        : std::vector<std::string>{*own.example};
        const Checked refused = check(words);
        EXPECT_EQ(refused.status, own.status) << own.option << " '" << *own.example << "'";
        ASSERT_FALSE(refused.messages.empty()) << own.option << " '" << *own.example << "'";
        EXPECT_EQ(refused.messages.back().blurb(), own.message) << own.option << " '" << *own.example << "'";
    }
    EXPECT_GT(refusals, 0u);
}

// No option's own check refuses the option's default, so that a run without the option goes on.
TEST(FrontendChecker, NoOwnCheckRefusesItsOptionsDefault) {
    std::ostringstream out, err;
    const frontend::options::Args defaults =
        frontend::options::parse({.version = "v1", .version_entry = "v1", .server = "s"}, {"t.csv"}, out, err);
    for (const frontend::options::OwnCheck& own : frontend::options::own_checks()) {
        bool refused = true;
        try {
            refused = own.refused(defaults);
        } catch (const core::Error&) {
        }
        EXPECT_FALSE(refused) << own.option << " refuses its own default (its member's initializer in Args)";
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
