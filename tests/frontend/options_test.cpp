// quvenor's option table against Python's argparse built with the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "frontend/args.hpp"
#include "frontend/options.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace {

using namespace quvenor;
using frontend::options::TableInputs;

// Gives the same command lines at the same widths to quvenor's parser and to argparse, and expects
// equal status, output, error text and namespace. run_ours() parses one case in this process,
// run_python() sends a whole batch to the oracle with the dumped table, and expect_same() pairs
// the results by position. The later tests call frontend::options::parse() instead and look at the
// typed Args it fills. INPUTS goes into both tables; its two version fields must be equal, because
// the dump program takes one version and uses it for both.
const TableInputs INPUTS{.version = "v9.9-test", .version_entry = "v9.9-test", .can_local = true,
                         .server = "cloud.example"};

// One parse in a form both sides can produce. The namespace is held as repr text, which keeps
// kinds apart that compare equal as numbers, such as 5 and 5.0.
struct Outcome {
    core::Value status;  // None when the parse finished
    std::string out, err;
    core::Value ns;  // repr of the sorted namespace items, None when the parse did not finish
};

// Passes the width through COLUMNS, where argparse looks for it too. ExitRequest is caught inside,
// so COLUMNS is also removed after a parse that ends in help, a version or an error.
Outcome run_ours(int columns, const std::vector<std::string>& words) {
    ::setenv("COLUMNS", std::to_string(columns).c_str(), 1);
    const core::args::Parser parser(frontend::options::option_table(INPUTS));
    std::ostringstream out, err;
    Outcome o;
    try {
        const core::Value ns = parser.parse(words, out, err);
        std::vector<core::Dict::Item> items(ns.as_dict().begin(), ns.as_dict().end());
        // Sorted by name so that the order in which a parser fills its namespace does not count as
        // a difference.
        std::sort(items.begin(), items.end(),
                  [](const auto& x, const auto& y) { return x.first.as_str() < y.first.as_str(); });
        core::List listed;
        for (const auto& [k, v] : items) listed.push_back(core::Value::tuple({k, v}));
        o.ns = core::py::repr(core::Value(listed));
    } catch (const core::ExitRequest& e) {
        o.status = e.status;
    }
    ::unsetenv("COLUMNS");
    // Read after the catch, so text written before an exit is kept as well.
    o.out = out.str();
    o.err = err.str();
    return o;
}

// The table as option_table_dump prints it for INPUTS, which the oracle builds argparse from.
core::Value dumped_table() {
    // The version and server are passed as the dump program's arguments, and can_local as the "1"
    // or "0" it insists on; other words make it end with 2.
    const auto dump = core::process::run({OPTION_TABLE_DUMP, INPUTS.version, INPUTS.server, INPUTS.can_local ? "1" : "0"});
    EXPECT_EQ(dump.exit_status, 0) << dump.err;
    return core::json::parse(dump.out);
}

// Asks about all cases in one request, so Python and the dump program are started once per batch
// and not once per command line.
std::vector<Outcome> run_python(const std::vector<std::pair<int, std::vector<std::string>>>& cases) {
    core::List listed;
    for (const auto& [columns, words] : cases) {
        core::List w(words.begin(), words.end());
        listed.push_back(core::Value::dict({{"columns", columns}, {"words", core::Value(w)}}));
    }
    const core::Value request = core::Value::dict({{"table", dumped_table()}, {"cases", core::Value(listed)}});
    // python() is given program text, so the oracle's file is read and executed from a one-line
    // script, with the request passed beside it as JSON.
    const std::string script = "exec(open('" + quvenor::testing::source_dir() +
                               "/tests/frontend/quvenor_argparse.py').read())";
    const core::Value answer = core::json::parse(quvenor::testing::python(script, core::json::dumps(request)));
    std::vector<Outcome> outcomes;
    for (const auto& r : answer.as_list())
        outcomes.push_back({r["status"], r["out"].as_str(), r["err"].as_str(), r["ns"]});
    return outcomes;
}

void expect_same(const std::vector<std::pair<int, std::vector<std::string>>>& cases) {
    const auto theirs = run_python(cases);
    // Has to stop the test here: with fewer answers than cases, theirs[i] below would read past
    // the end.
    ASSERT_EQ(theirs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto ours = run_ours(cases[i].first, cases[i].second);
        // Names the failing case by its words and width, for example ['-h'] at 43.
        const std::string label = core::py::repr(core::Value(core::List(cases[i].second.begin(), cases[i].second.end()))) +
                                  " at " + std::to_string(cases[i].first);
        EXPECT_EQ(ours.status, theirs[i].status) << label;
        EXPECT_EQ(ours.ns, theirs[i].ns) << label;
        EXPECT_EQ(ours.out, theirs[i].out) << label;
        EXPECT_EQ(ours.err, theirs[i].err) << label;
    }
}

TEST(FrontendOptions, HelpEqualsArgparseAtEveryWidth) {
    std::vector<std::pair<int, std::vector<std::string>>> cases;
    // Both ends count, which makes 101 help screens.
    for (int columns = 20; columns <= 120; ++columns) cases.push_back({columns, {"-h"}});
    expect_same(cases);
}

TEST(FrontendOptions, CommandLinesResolveAsArgparse) {
    // No expected results are written down: what argparse does with a line is the answer, so a
    // line can be added without working out its outcome. Order matters in pairs such as -h before
    // and after -port abc, because argparse acts on arguments from left to right. Number texts
    // such as " 7 ", 1_000 and 0x10 are here because Python's int() takes the first two and
    // refuses the third.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"train.csv"},
        {"a.csv", "b.csv", "-target", "T"},
        {"-target", "T", "a.csv", "b.csv"},
        {"a.csv", "-q", "b.csv"},
        {"LOGIN"},
        {"train.csv", "-rank", "-target", "T"},
        {"train.csv", "-rank", "7"},
        {"-rank", "train.csv"},
        {"t.csv", "-v", "-v"},
        {"t.csv", "-vv"},
        {"t.csv", "--verbosity"},
        {"t.csv", "-v", "--verbosity"},
        {"t.csv", "-v2"},
        {"t.csv", "-q"},
        {"t.csv", "-qe0"},
        {"t.csv", "-qy"},
        {"t.csv", "-nosplit"},
        {"t.csv", "-riskoverfit", "-split", "70"},
        {"t.csv", "-nsamples", "500", "-stopat", "95.5"},
        {"t.csv", "-nsamples", "1e3", "-stopat", "nan"},
        {"t.csv", "-nsamples", " 7 "},
        {"t.csv", "-usecolumns", "a,b", "-importantcolumns", "c"},
        {"t.csv", "-o", "x.py", "--output", "y.py"},
        {"t.csv", "-output", "x.py"},
        {"t.csv", "--runlocalonly"},
        {"t.csv", "-json"},
        {"t.csv", "-json", "r.json"},
        {"-h", "-port", "abc"},
        {"-port", "abc", "-h"},
        {"-hh"},
        {"--help"},
        {"-version"},
        {"--version"},
        {"--ver"},
        {"-head", "t.csv"},
        {"-headerl", "t.csv"},
        {"-s", "5", "t.csv"},
        {"-measure", "t.csv"},
        {"t.csv", "-e5"},
        {"t.csv", "-e=5"},
        {"t.csv", "-e", "1_000"},
        {"t.csv", "-e", "0x10"},
        {"t.csv", "-e", "7.0"},
        {"t.csv", "-split", "-1"},
        {"t.csv", "-split", "-5"},
        {"t.csv", "-target=Survived"},
        {"t.csv", "-f", "NN", "--forcemodel", "DT"},
        {"t.csv", "-port", "9090", "-nc", "3", "-server", "h"},
        {"t.csv", "-cm", "{\"T\":1}", "-l", "exe"},
        {"t.csv", "-magic", "x", "-Wall", "-pedantic", "-onnx", "-cleanonly", "-nopriming"},
        {"t.csv", "-ignoreclasses", "a", "-ignorelabels", "b"},
        {"t.csv", "--effort", "3", "--optimize", "T", "--quiet", "--yes"},
        {"t.csv", "-unknown"},
        {"t.csv", "--", "-x.csv"},
    };
    std::vector<std::pair<int, std::vector<std::string>>> cases;
    for (const auto& words : lines) cases.push_back({80, words});
    expect_same(cases);
}

TEST(FrontendOptions, ArgsKeepTheKindsOfTheirFields) {
    std::ostringstream out, err;
    const auto defaults = frontend::options::parse(INPUTS, {"train.csv"}, out, err);
    EXPECT_EQ(defaults.input, std::vector<std::string>{"train.csv"});
    // Compared as repr because 0 and 0.0 are equal as numbers. The default stays the integer of
    // the table, while a value from the command line becomes a float: 500 gives 500.0 below.
    EXPECT_EQ(core::py::repr(defaults.nsamples), "0");
    EXPECT_EQ(core::py::repr(defaults.stopat), "100");
    EXPECT_FALSE(defaults.forcemodel.has_value());
    EXPECT_FALSE(defaults.json.has_value());
    EXPECT_EQ(defaults.attributerank, -1);
    EXPECT_EQ(defaults.server, "cloud.example");
    EXPECT_TRUE(defaults.runlocalonly);

    const auto given = frontend::options::parse(
        INPUTS, {"t.csv", "-nsamples", "500", "-stopat", "95.5", "-f", "", "-json", "r.json", "-vv"}, out, err);
    EXPECT_EQ(core::py::repr(given.nsamples), "500.0");
    EXPECT_EQ(core::py::repr(given.stopat), "95.5");
    // An empty -f is still a given value and must differ from the absent option, which leaves the
    // optional without a value.
    EXPECT_EQ(given.forcemodel, std::optional<std::string>(""));
    EXPECT_EQ(given.json, std::optional<std::string>("r.json"));
    EXPECT_EQ(given.verbosity, 3);
}

// Each option fills a member of Args, starting from Args's own defaults, and a deprecated spelling
// fills the same member as its option.
TEST(FrontendOptions, EveryOptionFillsItsMemberAndEveryAliasTheSame) {
    // can_local is false here because with INPUTS runlocalonly is already true by default, and
    // --runlocalonly could then not be seen to change anything.
    const TableInputs inputs{.version = "v1", .version_entry = "v1", .can_local = false, .server = "s.example"};
    const auto run = [&inputs](std::vector<std::string> words) {
        // The file goes first because an option with an optional value, such as -rank, would take
        // a file name that follows it as its value.
        words.insert(words.begin(), "t.csv");
        std::ostringstream out, err;
        return frontend::options::parse(inputs, words, out, err);
    };
    // Starts from the defaults of the struct, so a default that differs between Args and the
    // option table fails the first comparison. Just the input and the server are filled in by
    // hand.
    frontend::options::Args expected;
    expected.input = {"t.csv"};
    expected.server = inputs.server;
    EXPECT_EQ(run({}), expected);

    // Each value must differ from the option's default, or the result equals expected and the
    // option seems to fill nothing.
    const std::vector<std::vector<std::string>> options = {
        {"-headerless"}, {"-target", "T"}, {"-ignorecolumns", "a"}, {"-rank"}, {"-measureonly"}, {"-f", "RF"},
        {"-nosplit"}, {"-split", "60"}, {"-nsamples", "5"}, {"-ignoreclasses", "x"}, {"-usecolumns", "b"},
        {"-o", "b.py"}, {"-v"}, {"-q"}, {"-y"}, {"-e", "3"}, {"-biasmeter"}, {"-novalidation"}, {"-balance"},
        {"-O", "1"}, {"-nofun"}, {"-modelonly"}, {"-json", "r.json"}, {"-l", "onnx"}, {"-server", "t"},
        {"-port", "9"}, {"-nc", "2"}, {"-stopat", "90"}, {"-onnx"}, {"-cleanonly"}, {"-cm", "{1: 2}"},
        {"-nopriming"}, {"-Wall"}, {"-pedantic"}, {"-magic", "m"}, {"--runlocalonly"}};
    // Compares whole structs, so it shows that some member changed but not which one.
    for (const auto& words : options) EXPECT_NE(run(words), expected) << words.front() << " fills no member";

    const struct {
        std::vector<std::string> option, alias;
    } aliases[] = {{{"-nosplit"}, {"-riskoverfit"}},
                   {{"-v"}, {"--verbosity"}},
                   {{"-y"}, {"--yes"}},
                   {{"-usecolumns", "a"}, {"-importantcolumns", "a"}},
                   {{"-q"}, {"--quiet"}},
                   {{"-ignoreclasses", "x"}, {"-ignorelabels", "x"}},
                   {{"-f", "DT"}, {"--forcemodel", "DT"}},
                   {{"-o", "b.py"}, {"--output", "b.py"}},
                   {{"-e", "3"}, {"--effort", "3"}},
                   {{"-O", "1"}, {"--optimize", "1"}}};
    // Both spellings get the same value, so equal results mean the same member was filled in the
    // same way.
    for (const auto& pair : aliases) EXPECT_EQ(run(pair.alias), run(pair.option)) << pair.alias.front();

    // Every option of the table is among them.
    const auto listed = [&](const std::vector<std::string>& flags) {
        // One spelling is enough: an entry counts when its first word is among the flags of the
        // argument, so -f also covers --forcemodel.
        const auto among = [&](const std::vector<std::string>& words) {
            return std::ranges::find(flags, words.front()) != flags.end();
        };
        return std::ranges::any_of(options, among) ||
               std::ranges::any_of(aliases, [&](const auto& pair) { return among(pair.alias); });
    };
    // Makes a new option in the table fail until it has an entry above. Positionals are passed
    // over, and so are help and version, which end the parse without giving an Args.
    for (const core::args::Argument& a : frontend::options::option_table(inputs).arguments) {
        if (!a.flags.front().starts_with("-") || a.action == core::args::Action::Help ||
            a.action == core::args::Action::Version)
            continue;
        EXPECT_TRUE(listed(a.flags)) << a.flags.front() << " is an option of the table that this test does not give";
    }
}

}  // namespace
