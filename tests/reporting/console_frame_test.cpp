// What the console templates share, through the report engine's hooks: a filter missing from the
// environment fails a section only where its data makes the section apply it; a macro library
// without `bold` fails each template at its title with the import's message; level 0 prints
// nothing and still returns the text. And the macro library itself, against Jinja2.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "reporting/reporting.hpp"
#include "reporting/template_store.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "templating/loaders.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

namespace fs = std::filesystem;
using core::files::read_file;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::outcome;

// The folder holds both the JSON reports and the golden texts, so the same path serves report()
// and the level test's golden.
const fs::path kReports = fs::path(quvenor::testing::fixtures_dir()) / "reports";

// Takes the bare fixture name and adds .json itself. Each call parses the file again, so a caller
// may change the value it gets, as sections() does, without touching another test's document.
core::Value report(const std::string& fixture) { return core::json::parse(read_file(kReports / (fixture + ".json"))); }

// The built-in templates by name, for a loader that changes one of them.
std::map<std::string, std::string> builtin_sources() {
    std::map<std::string, std::string> sources;
    for (const StoredTemplate& t : builtin_templates()) sources[std::string(t.name)] = std::string(t.source);
    return sources;
}

// The rendered text of a template id, or "!Kind: message"; what is printed is dropped.
std::string render(const std::string& id, const core::Value& document) {
    // Opened before the rendering and closed after outcome has turned a failure into text, so a
    // template that throws does not leave the capture open. GoogleTest allows one stdout capture
    // at a time, and the next render would abort on a second.
    CaptureStdout();
    // A new Reporting serves each call, yet the filters, loader and level set through the static
    // calls still apply to it, because those belong to the class and not to one object.
    std::string result = outcome([&] { return *Reporting().print_template(id, &document); });
    GetCapturedStdout();
    return result;
}

// The engine is shared by the whole process, so a test that takes away a filter or swaps the
// loader would spoil those after it. TearDown runs even when an expectation has failed and puts
// the default engine back.
class ConsoleTemplatesFrame : public ::testing::Test {
protected:
    void TearDown() override { Reporting::rebuild_engine({}); }
    // A report with an empty command and no section data. The templates in sections() render it to
    // the empty text, which shows that the part using the filter or the title was skipped.
    const core::Value no_data_ = core::json::parse(R"({"command": [], "session": {"warnings": 0}})");
};

struct Section {
    std::string id;
    core::Value document;  // a report on which the section applies every filter below
    // The verbosity at which the section reaches all its listed filters; system_meter needs 2, the
    // others reach theirs at 1.
    int level;
    std::vector<std::string> filters;
};

std::vector<Section> sections() {
    core::Value data_meter = report("data_meter_example");
    // The estimates are added in memory to meet the rule on Section::document. The fixture file
    // stays as it is, since its golden text depends on it.
    data_meter["session"]["estimates_neural_network"] =
        core::json::parse(R"({"estimate_priming_sec": 30, "estimate_build_secs": 45})");
    return {
        {"attribute_rank", report("attribute_rank_example"), 1,
         {"truncate", "length", "percentChange", "percent", "rightStr", "int", "lookupName"}},
        {"data_meter", data_meter, 1,
         {"truncate", "length", "isHeaderless", "percent", "percent100", "secondsToDuration", "extractLabelsFromMap",
          "rightFloat", "rightInt", "rightStr", "lookupName", "formatRecommendations", "list"}},
        {"system_meter", report("system_meter_split"), 2,
         {"truncate", "length", "TS", "TPR", "percent100", "percent", "PPV", "rightFloat", "TNR", "rightInt",
          "rightStr", "countDigits", "decodeClassifier", "NPV", "F1", "int", "lookupName", "formatDurationExact"}},
        {"bias_meter", report("bias_meter_two_classes"), 1, {"lookupName", "extractLabelsFromMap", "percent100"}},
    };
}

// Runs every section once per filter, with an engine lacking just that filter. The error is a
// TemplateRuntimeError, raised when the rendering reaches the filter and not when the template is
// loaded, so the same engine must still render no_data_ to the empty text.
TEST_F(ConsoleTemplatesFrame, AMissingFilterFailsASectionOnlyWhenItsDataIsPresent) {
    for (const Section& s : sections()) {
        for (const std::string& filter : s.filters) {
            Reporting::rebuild_engine({.missing_filters = {filter}});
            Reporting::set_verbosity_level(s.level);
            EXPECT_EQ(render(s.id, s.document), "!TemplateRuntimeError: No filter named '" + filter + "' found.")
                << s.id;
            EXPECT_EQ(render(s.id, no_data_), "") << s.id << " without " << filter;
        }
    }
    // The same rule for a template test: without `string` the template still loads, and it fails
    // only where the data leads to the test.
    Reporting::rebuild_engine({.missing_tests = {"string"}});
    // Index 1 is data_meter, so the order of the list in sections() matters here.
    EXPECT_EQ(render("data_meter", sections()[1].document), "!TemplateRuntimeError: No test named 'string' found.");
    EXPECT_EQ(render("data_meter", no_data_), "");
}

TEST_F(ConsoleTemplatesFrame, AMacroLibraryWithoutBoldFailsEachTemplateAtItsTitle) {
    // Only the macro library is replaced; the other templates come unchanged from the built-in
    // sources. The new library still defines percent, so the missing name is bold alone.
    auto sources = builtin_sources();
    sources["macros.jinja"] = "{% macro percent(numbr) %}{{ numbr }}{% endmacro %}";
    Reporting::rebuild_engine({.loader = std::make_shared<templating::DictLoader>(sources)});
    // sections() does not list header and messages, so they are added by hand with their own
    // fixtures.
    std::vector<std::pair<std::string, core::Value>> cases = {{"header", report("header_full")},
                                                              {"messages", report("messages_full")}};
    for (const Section& s : sections()) cases.emplace_back(s.id, s.document);
    for (const auto& [id, document] : cases) {
        EXPECT_EQ(render(id, document), "!UndefinedError: the template 'macros.jinja' (imported on line 1 in '" + id +
                                            ".txt.jinja') does not export the requested name 'bold'");
    }
    // Importing a name the library lacks is no error in itself: with no data the title is not
    // reached and the section renders to the empty text.
    for (const Section& s : sections()) EXPECT_EQ(render(s.id, no_data_), "") << s.id;
}

TEST_F(ConsoleTemplatesFrame, LevelZeroPrintsNothingAndStillReturnsTheText) {
    const core::Value bias = report("bias_meter_two_classes");
    // The golden is the printed form and ends in a line feed that the returned text does not have,
    // hence the substr that drops its last character.
    const std::string golden = read_file(kReports / "bias_meter_two_classes.bias_meter.v1.txt");
    Reporting reporting(nullptr, 0);
    CaptureStdout();
    EXPECT_EQ(reporting.print_bias_meter(&bias), golden.substr(0, golden.size() - 1));
    EXPECT_EQ(GetCapturedStdout(), "");
    // The object built at level 0 prints after this static call, so the level is looked up when
    // printing and not kept from the constructor.
    Reporting::set_verbosity_level(1);
    CaptureStdout();
    reporting.print_bias_meter(&bias);
    EXPECT_EQ(GetCapturedStdout(), golden);
}

// Each case: a template over the library, and what it renders to or how it fails.
const std::vector<std::pair<std::string, std::string>> kMacroCases = {
    {R"({% include "macros.jinja" %})", "\n\n\n"},
    {R"([{% include "macros.jinja" %}])", "[\n\n\n]"},
    {R"({% import "macros.jinja" as m %}[{{ m.percent(0.5) }}|{{ m.percent(1) }}|{{ m.percent(0) }}])",
     "[  50.00%| 100.00%|   0.00%]"},
    {R"({% import "macros.jinja" as m %}[{{ m.percent(12.5) }}|{{ m.percent(123.456) }}|{{ m.percent(-0.05) }}])",
     "[1250.00%|12345.60%|  -5.00%]"},
    {R"({% import "macros.jinja" as m %}[{{ m.percent(0.123456, "1", "6") }}|{{ m.percent(0.5, width="4", precision="0") }}])",
     "[ 12.3%| 50%]"},
    {R"({% from "macros.jinja" import percent100 %}[{{ percent100(12.5) }}|{{ percent100(100) }}])",
     "[  12.50%| 100.00%]"},
    {R"({% from "macros.jinja" import bold %}{% call bold() %}Messages:{% endcall %}|{% call bold() %}{% endcall %})",
     "\x1b[01;1mMessages:\x1b[0m|\x1b[01;1m\x1b[0m"},
    {R"({% import "macros.jinja" as m %}{{ m.percent(0.5, 2, 8) }})",
     "!TypeError: can only concatenate str (not \"int\") to str"},
    {R"({% import "macros.jinja" as m %}{{ m.percent("0.5") }})",
     "!ValueError: Unknown format code '%' for object of type 'str'"},
    {R"({% import "macros.jinja" as m %}{{ m.percent100("12") }})",
     "!TypeError: unsupported operand type(s) for /: 'str' and 'int'"},
    {R"({% from "macros.jinja" import bold %}{{ bold() }})", "!UndefinedError: No caller defined"},
    {R"({% from "macros.jinja" import bold %}{% call bold(1) %}x{% endcall %})",
     "!TypeError: macro 'bold' takes not more than 0 argument(s)"},
};

// Checks the one table twice, first with the C++ engine and then with Jinja2, so an expectation
// that fits only one of them fails. For percent(0.5) the table wants two decimals right-aligned in
// eight characters, "  50.00%". Width and precision are given as texts because the macro joins
// them into a format text; the numbers 2 and 8 end in the TypeError of that join.
TEST(ConsoleTemplatesMacros, TheLibraryRendersAndFailsAsJinja2AndTheTableSay) {
    // The C++ side takes the library from the built-in templates while Jinja2 reads the file in
    // the source tree, so a difference between the two that alters a case shows up here.
    const std::string library = builtin_sources().at("macros.jinja");
    // Collects the cases in table order; the answers from Python are matched to them by index
    // alone.
    core::Value sources = core::Value::list();
    for (const auto& [source, expected] : kMacroCases) {
        sources.append(core::Value(source));
        // Each case gets its own environment with two templates, the library and the case, so
        // nothing cached by one case reaches the next and the report engine is not involved.
        templating::Environment env(std::make_shared<templating::DictLoader>(
            std::map<std::string, std::string>{{"macros.jinja", library}, {"case", source}}));
        EXPECT_EQ(outcome([&] { return env.get_template("case")->render(templating::Vars{}); }), expected) << source;
    }
    // The script writes a failure as "!Kind: message", the same form outcome gives, so successes
    // and failures are compared as plain texts.
    const core::Value jinja2 = core::json::parse(quvenor::testing::python(
        "import jinja2, json, sys\n"
        "library = open(" +
        core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates/macros.jinja") +
        ").read()\n"
        "def render(source):\n"
        "    env = jinja2.Environment(loader=jinja2.DictLoader({'macros.jinja': library, 'case': source}))\n"
        "    try:\n"
        "        return env.get_template('case').render()\n"
        "    except Exception as e:\n"
        "        return '!' + type(e).__name__ + ': ' + str(e)\n"
        "json.dump([render(s) for s in json.load(sys.stdin)], sys.stdout)\n",
        core::json::dumps(sources)));
    for (std::size_t i = 0; i < kMacroCases.size(); ++i)
        EXPECT_EQ(jinja2[i].as_str(), kMacroCases[i].second) << kMacroCases[i].first;
}

}  // namespace
}  // namespace quvenor::reporting
