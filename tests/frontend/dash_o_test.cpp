// -O resolved against the class mappings.
#include "frontend/dash_o.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/args.hpp"
#include "runreport/run_report.hpp"
#include "support/python_oracle.hpp"

namespace {

using namespace quvenor;

// Tests how the text given to -O becomes a class id. Each test puts the text in args.optimize,
// calls parse_dash_O with the cleaner's mapping and reads the result back from the same field,
// which the call overwrites. Labels that resolve are compared by repr, so an integer and a string
// of digits count as different. Labels missing from the mapping must end the run with status 52
// and one message, and the last test compares numeric texts with Python's own conversion. A fresh
// run report for each input keeps messages apart.
core::Value mapping(std::initializer_list<std::pair<core::Value, core::Value>> items) { return core::Value::dict(items); }

TEST(FrontendDashO, ResolvesToAClassId) {
    // The mapping argument stands for what the cleaner found, classmapping for the text of -cm.
    // The second is consulted when the first is empty.
    struct Case {
        std::string optimize;
        core::Value remapping;
        std::string classmapping;
        std::string resolved;  // repr of ARGS.optimize afterwards
    };
    const core::Value yes_no = mapping({{"Yes", 0}, {"No", 1}});
    const core::Value zero_one = mapping({{"0", 0}, {"1", 1}});
    // Numeric labels are cut to an integer before the lookup: "1.0" and " 1e0 " both become "1",
    // and "-0.5" becomes "0", which maps to 4 in its case. With no mapping, "-2.7" gives the
    // integer -2. Values without an integer form, such as inf, stay strings, and so does 1e30,
    // whose digits do not fit in 64 bits.
    const Case cases[] = {
        {"all", yes_no, "{}", "-1"},
        {"No", yes_no, "{}", "1"},
        {"1", zero_one, "{}", "1"},
        {"1.0", zero_one, "{}", "1"},
        {" 1e0 ", zero_one, "{}", "1"},
        {"-0.5", mapping({{"0", 4}}), "{}", "4"},
        {"Don't know", mapping({{"Yes", 0}, {"Don't know", 1}}), "{}", "1"},
        // the cleaner's mapping wins over -cm, which is read with ' taken as "
        {"b", mapping({{"a", 0}, {"b", 1}}), "{'b': 7}", "1"},
        {"b", core::Value::dict(), "{'a': 3, 'b': 7}", "7"},
        // no mapping: the normalised label itself
        {"3", core::Value::dict(), "{}", "3"},
        {"-2.7", core::Value::dict(), "{}", "-2"},
        {"1e3", core::Value::dict(), "{}", "1000"},
        {"1_000", core::Value::dict(), "{}", "1000"},
        {"T", core::Value::dict(), "{}", "'T'"},
        {"inf", core::Value::dict(), "{}", "'inf'"},
        {"nan", core::Value::dict(), "{}", "'nan'"},
        {"1e30", core::Value::dict(), "{}", "'1000000000000000019884624838656'"},
    };
    for (const Case& c : cases) {
        runreport::FreshRunReport report;
        frontend::options::Args args;
        args.optimize = core::Value(c.optimize);
        args.classmapping = c.classmapping;
        frontend::parse_dash_O(args, c.remapping);
        EXPECT_EQ(core::py::repr(args.optimize), c.resolved) << c.optimize;
    }
}

// The lookup is exact and uses the normalised label. "no" does not match "No", and "1.0" is looked
// up as "1", so it misses even a key spelled "1.0"; the message shows the normalised form.
TEST(FrontendDashO, AMissingLabelEndsTheRunWith52) {
    struct Case {
        std::string optimize;
        core::Value remapping;
        std::string message;
    };
    const Case cases[] = {
        {"no", mapping({{"Yes", 0}, {"No", 1}}),
         "Error: -O received a label no that is not found in the mappings keys dict_keys(['Yes', 'No'])"},
        {"1.0", mapping({{"0.0", 0}, {"1.0", 1}}),
         "Error: -O received a label 1 that is not found in the mappings keys dict_keys(['0.0', '1.0'])"},
        {"1e30", mapping({{"0", 0}}),
         "Error: -O received a label 1000000000000000019884624838656 that is not found in the mappings keys "
         "dict_keys(['0'])"},
    };
    for (const Case& c : cases) {
        runreport::FreshRunReport report;
        frontend::options::Args args;
        args.optimize = core::Value(c.optimize);
        try {
            frontend::parse_dash_O(args, c.remapping);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exit request for " << c.optimize;
        } catch (const core::ExitRequest& request) {
            EXPECT_EQ(request.status, 52);
        }
        // Fatal on purpose, since the next lines index the first message.
        ASSERT_EQ(runreport::messages().size(), 1u);
        EXPECT_EQ(runreport::messages()[0].level(), 52);
        EXPECT_EQ(runreport::messages()[0].blurb(), c.message);
    }
}

TEST(FrontendDashO, IntegersAgainstPythonInt) {
    // int(float(text)) as Python writes it, for texts that float() reads as finite numbers.
    const std::vector<std::string> texts = {"0", "-0.0", "7.9", "-7.9", "1e15", "123456789012345678", "9.9e18",
                                            "-9.3e18", "1.7976931348623157e308", "  12_3.5_0 ", "+.5e1"};
    std::string input, ours;
    for (const auto& t : texts) {
        runreport::FreshRunReport report;
        frontend::options::Args args;
        args.optimize = core::Value(t);
        // With an empty mapping and no -cm text the normalised label itself is left in optimize,
        // so this exercises the number conversion alone.
        frontend::parse_dash_O(args, core::Value::dict());
        input += t + "\n";
        // str prints an integer and a string of digits alike. That allows 9.9e18 and -9.3e18,
        // which lie outside the signed 64-bit range, to be compared in the same way as 7.9, which
        // gives 7.
        ours += core::py::str(args.optimize) + "\n";
    }
    // Each input ends with a newline, so the split leaves an empty last piece, which [:-1] drops
    // before float() would reject it.
    EXPECT_EQ(ours, quvenor::testing::python("import sys\nfor l in sys.stdin.read().split('\\n')[:-1]:\n"
                                             "    print(int(float(l)))\n",
                                             input));
}

}  // namespace
