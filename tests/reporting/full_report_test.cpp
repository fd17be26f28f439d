// The full text report: a table of run reports derived from the fixture full_run.json, each with
// the lines its case must show, rendered by the report engine and by Jinja2 from the same template
// file; the report's own percent macro by its table; the fixture in a zone off UTC by half an hour;
// and what the report engine makes of a failure or of an environment without `truncate`.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "reporting/reporting.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "templating/errors.hpp"
#include "templating/loaders.hpp"
#include "console_oracle.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using core::Value;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using testing::console_jinja2;
using testing::outcome;

const std::string kReports = quvenor::testing::fixtures_dir() + "/reports/";
const std::string kTemplates = quvenor::testing::source_dir() + "/src/reporting/templates";

// Parses the file again on each call, so a caller can change its document without touching
// another's.
Value full_run() { return core::json::parse(core::files::read_file(kReports + "full_run.json")); }

// The member of `doc` at a dotted path ("session.system_meter.classes").
Value& at(Value& doc, const std::string& path) {
    // A pointer, since a reference could not be moved on to the next member.
    Value* v = &doc;
    for (std::size_t start = 0;;) {
        const std::size_t dot = path.find('.', start);
        // For "session.errors" the first pass takes "session" and sets start to 8; the second
        // finds no dot, so the huge count makes substr() run to the end and gives "errors". A key
        // that itself holds a dot cannot be reached this way.
        v = &(*v)[path.substr(start, dot - start).c_str()];
        if (dot == std::string::npos) return *v;
        start = dot + 1;
    }
}

// The value is JSON text, so a string needs quotes of its own: "100" stores a number, while
// R"("62.5")" stores text. The path counts from the value passed in, which may be a member of the
// report.
void set(Value& doc, const std::string& path, const std::string& json) { at(doc, path) = core::json::parse(json); }

void erase(Value& doc, const std::string& path) {
    // Splits the path at its last dot into owner and key: "session.errors" removes "errors" from
    // the member "session". A path without a dot names a member of the document itself.
    const auto dot = path.rfind('.');
    Value& owner = dot == std::string::npos ? doc : at(doc, path.substr(0, dot));
    owner.as_dict().erase(Value(dot == std::string::npos ? path : path.substr(dot + 1)));
}

// What the report engine renders, or "!Kind: message"; what it prints is dropped.
std::string render(const Value& document) {
    // The report is printed as well as returned. outcome() turns an exception into text, so the
    // capture is closed after a failure too; GoogleTest allows one capture of stdout at a time,
    // and one left open would break the next.
    CaptureStdout();
    std::string result = outcome([&] { return *Reporting().print_full_report(&document); });
    GetCapturedStdout();
    return result;
}

// `change` edits a fresh copy of the fixture before it is rendered. `name` is also the key under
// which the Jinja2 result is looked up, so two cases must not share a name.
struct Case {
    std::string name;
    std::function<void(Value&)> change;
    // Texts the rendering holds; one that begins with "!" is the whole outcome, a failure.
    std::vector<std::string> shows;
};

// Pins the right-aligned labels, the thousands separator and the blank lines up to the next
// heading.
const std::string kMatrices = "\nConfusion Matrix (count):\n                  no:  50     2  \n"
                              "                 yes:   3  1,000  \n\n\n\nMessages\n";

std::vector<Case> cases() {
    return {
        {"the fixture", [](Value&) {},
         {"\n\n\n\n\n\nthis is a full report\n\nCommand\n-------\ntrain.csv -target class \n\n\nInput Files\n"
          "-----------\ntrain.csv\nzmk session report: \n    ZMK Version:    1.2.3 (local execution)\n",
          "    Duration:       02:05\n", "    Class Balance:  0:62.50% 1:37.50% \n",
          "\nRecommendations:\n    A\n    B\n    \n    \n\n\nModel bias:12.5 towards class 1 away from class 0\n\n\n"
          "System Meter \n",
          "False Negatives:    6  6.00%\n    False Positives:    4  4.00%\n    True Negatives:     46   46.00%\n",
          "Generalization ratio:                30.12 bits/bit\n\n    \n", kMatrices}},
        {"an empty command", [](Value& d) { set(d, "command", "[]"); }, {"-------\n\n\n\nInput Files\n"}},
        {"no command", [](Value& d) { erase(d, "command"); }, {"-------\n\n\n\nInput Files\n"}},
        {"command words as they stand", [](Value& d) { set(d, "command", R"(["my data.csv", null, 5, 2.5])"); },
         {"-------\nmy data.csv None 5 2.5 \n\n\n"}},
        {"no input files", [](Value& d) { erase(d, "session.input_files"); },
         {"-target class \n\nzmk session report: \n"}},
        {"no input files and no command",
         [](Value& d) {
             // With the input files gone, their heading goes too, so the session report follows
             // the Command heading directly. An empty list is different: it keeps the heading.
             erase(d, "session.input_files");
             erase(d, "command");
         },
         {"-------\n\n\nzmk session report: \n"}},
        {"empty input files", [](Value& d) { set(d, "session.input_files", "[]"); },
         {"-----------\nzmk session report: \n"}},
        {"warnings without errors", [](Value& d) { set(d, "session.errors", "0"); },
         {"    Warnings:       1\n    Errors:         None\n"}},
        {"no warnings and no errors",
         [](Value& d) {
             set(d, "session.warnings", "0");
             set(d, "session.errors", "0.0");
         },
         {"    Warnings:       None\n    Errors:         None\n"}},
        {"null warnings and no error count",
         [](Value& d) {
             set(d, "session.warnings", "null");
             // An absent count is not the same as 0: the Errors line then shows texts joined by
             // commas, where 0 shows None. For the warnings, null does give None.
             erase(d, "session.errors");
             // An absent server leaves its line in place with nothing after the label.
             erase(d, "session.server");
         },
         {"    Server:         \n    Warnings:       None\n    Errors:         Note: a,Warning: b,c failed\n"}},
        {"a run of exactly an hour", [](Value& d) { set(d, "session.end_time", "1700003600.25"); },
         {"    End Time:       11/14/2023, 23:13:20\n    Duration:       00:00\n"}},
        {"a clock set back", [](Value& d) { set(d, "session.end_time", "1699999995.25"); },
         {"    Duration:       59:55\n"}},
        {"a run of 59.2 seconds", [](Value& d) { set(d, "session.end_time", "1700000059.45"); },
         {"    Duration:       00:59\n"}},
        {"start time rounded to microseconds, then floored",
         [](Value& d) { set(d, "session.start_time", "1699999999.9999996"); },
         {"    Start Time:     11/14/2023, 22:13:20\n"}},
        {"class mappings in text form", [](Value& d) { set(d, "session.class_mapping", R"({"it's": 0, "b\\c": 1})"); },
         {"    Class Mapping:  {\"it's\": 0, 'b\\\\c': 1}\n    Algorithm:      RF\n\nData Meter \n"}},
        {"an empty class mapping", [](Value& d) { set(d, "session.class_mapping", "{}"); },
         {"    Class Mapping:  {}\n"}},
        {"an empty class balance", [](Value& d) { set(d, "session.datameter.class_balance", "[]"); },
         {"    Classes:        2\n\n    Class Balance:  \n\n    Best Guess:     62.50%\n"}},
        {"three classes in the balance", [](Value& d) { set(d, "session.datameter.class_balance", "[0.5, 0.25, 0.25]"); },
         {"    Class Balance:  0:50.00% 1:25.00% 2:25.00% \n"}},
        {"a tie in the balance rounds to even", [](Value& d) { set(d, "session.datameter.class_balance", "[0.00125]"); },
         {"    Class Balance:  0:0.12% \n"}},
        {"a labels map names the balance",
         [](Value& d) { set(d, "session.labels_map", R"([["no", 0], ["yes", 1]])"); },
         {"    Class Balance:  no:62.50% yes:37.50% \n"}},
        {"a best guess of 100 and a small table",
         [](Value& d) {
             set(d, "session.datameter.best_guess", "100");
             set(d, "session.datameter.capacity_progression.value", R"("Dataset too small")");
         },
         {"    Best Guess:     100.00%\n    Capacity Progression: Dataset too small\n\n\n\nNeural Network:\n"}},
        {"no decision-tree estimate", [](Value&) {},
         {"    Capacity Progression: [12.0, 20.5, 31.0]\n\n\n\nNeural Network:\n    Learnability:   17\n"
          "    Expected Generalization: 61.88\n    Overfit Risk:            1.62\n\n"}},
        {"a decision-tree estimate",
         [](Value& d) { set(d, "session.estimate_decision_tree", R"({"prime_time_estimate": "a few seconds"})"); },
         {"[12.0, 20.5, 31.0]\n\n\nDecision Tree:\n    Learnability:            31\n"
          "    Expected Generalization: 33.94\n    Overfit Risk:            2.95\n    Est. Build Time:         \n\n\n"
          "Neural Network:\n"}},
        {"a build time estimate",
         [](Value& d) { set(d, "session.estimate_decision_tree", R"({"build_time_estimate": "hours"})"); },
         {"    Est. Build Time:         hours\n"}},
        {"no recommendations and no bias",
         [](Value& d) {
             set(d, "session.datameter.recommendations", R"({"notes": [], "warnings": []})");
             // Without the bias meter the "Model bias" line goes as well, so the expected text can
             // run from the recommendations straight into the System Meter heading.
             erase(d, "session.bias_meter");
         },
         {"\nRecommendations:\n    \n    \n\n\n\nSystem Meter \n"}},
        {"recommended errors", [](Value& d) { set(d, "session.datameter.recommendations.errors", R"(["E"])"); },
         {"\nRecommendations:\n    A\n    B\n    \n    E\n    \n\n"}},
        {"no data meter", [](Value& d) { erase(d, "session.datameter"); },
         {"    Algorithm:      RF\nModel bias:12.5 towards class 1 away from class 0\n\n\nSystem Meter \n"}},
        {"a data meter that failed: only the driver's note",
         [](Value& d) {
             set(d, "session.datameter", R"({"recommendations": {"notes": ["Defaulting to RF model."]}})");
         },
         {"    Algorithm:      RF\nModel bias:12.5 towards class 1 away from class 0\n\n\nSystem Meter \n"}},
        {"a data meter without learnability", [](Value& d) { erase(d, "session.datameter.learnability"); },
         {"    Algorithm:      RF\nModel bias:12.5 towards class 1 away from class 0\n\n\nSystem Meter \n"}},
        {"an account command",
         [](Value& d) {
             // Taken once as a reference, so the loop removes members from the document itself and
             // not from a copy.
             Value& session = at(d, "session");
             // The lines for class mapping and algorithm remain, but blank, while the sections of
             // the three meters disappear and Messages follows at once.
             for (const char* key : {"datameter", "bias_meter", "system_meter", "class_mapping", "algorithm"})
                 session.as_dict().erase(Value(key));
         },
         {"    Class Mapping:  \n    Algorithm:      \n\n\nMessages\n"}},
        {"an empty system meter", [](Value& d) { set(d, "session.system_meter", "{}"); },
         {"away from class 0\n\n\n\nMessages\n--------\n"}},
        {"three classes",
         [](Value& d) {
             set(d, "session.system_meter.classes", "3");
             set(d, "session.system_meter.system_type", R"("3-way classifier")");
             set(d, "session.system_meter.confusion_matrix", "[[1, 0, 0], [0, 2, 0], [0, 0, 3]]");
             set(d, "session.system_meter.confusion_matrix_labels", R"(["a", "b", "c"])");
         },
         {"    System Type:    3-way classifier\n    Classes:        3\nTraining/Validation Split:           __%:__%\n",
          "                   c:   0     0     3  \n\n\n\nMessages\n"}},
        {"a split report",
         [](Value& d) {
             // The paths below count from the system meter. The numbers agree with each other: the
             // training matrix sums to 800 with 760 on its diagonal, the validation matrix to 200
             // with 190, and both shares are 95 percent. The empty overall matrix leaves the two
             // split matrices to be shown in its place.
             Value& sm = at(d, "session.system_meter");
             set(sm, "train_accuracy", "95.0");
             set(sm, "train_number_correct", "760");
             set(sm, "train_instance_count", "800");
             set(sm, "validation_accuracy", "95.0");
             set(sm, "validation_number_correct", "190");
             set(sm, "val_instance_count", "200");
             set(sm, "confusion_matrix", "[]");
             set(sm, "train_confusion_matrix", "[[400, 20], [20, 360]]");
             set(sm, "validation_confusion_matrix", "[[99, 6], [4, 91]]");
         },
         {"Best-guess accuracy:                 51.20%\nTraining accuracy:                   95.00% (760/800 correct)\n"
          "Validation accuracy:                 95.00% (190/200 correct)\nOverall Model accuracy:",
          "Below best guess:                    False\n\nTrain Confusion Matrix (count):\n                  no: 400    20  \n"
          "                 yes:  20   360  \n\nValidation Confusion Matrix (count):\n                  no:  99     6  \n"
          "                 yes:   4    91  \n\n\n\nMessages\n"}},
        {"accuracies of 0",
         [](Value& d) {
             set(d, "session.system_meter.train_accuracy", "0");
             set(d, "session.system_meter.validation_accuracy", "0.0");
         },
         {"Best-guess accuracy:                 51.20%\nOverall Model accuracy:              90.00% (90/100 correct)\n"}},
        {"labels of 25 and 26 characters",
         [](Value& d) {
             set(d, "session.system_meter.confusion_matrix_labels",
                 R"(["abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxyz"])");
         },
         {"\nabcdefghijklmnopqrstuvwxy:  50     2  \n", "\nabcdefghijklmnopq...:   3  1,000  \n"}},
        {"a matrix row without counts", [](Value& d) { set(d, "session.system_meter.confusion_matrix", "[[]]"); },
         {"(count):\n                  no:\n\n\n\nMessages\n"}},
        {"an architecture efficiency", [](Value& d) { set(d, "session.system_meter.architecture_efficiency", "0.35"); },
         {" bits/bit\n\nArchitecture efficiency:             35.00%/parameter\n\n    \nShannon Entropy of Labels:"}},
        {"verdicts and a model accuracy that rounds up",
         [](Value& d) {
             set(d, "session.system_meter.overfitting", "true");
             set(d, "session.system_meter.accuracy.model_accuracy", "99.995");
             set(d, "session.system_meter.generalization_ratio", "3.2149999");
         },
         {"Overall Model accuracy:              100.00% (90/100 correct)\n",
          "Generalization ratio:                3.21 bits/bit\n", "\nOverfitting:                         True\n"}},
        {"no messages", [](Value& d) { set(d, "messages", "[]"); }, {"\n\n\nMessages\n--------\n"}},
        {"messages of level 0 only", [](Value& d) { set(d, "messages", R"([{"blurb": "n", "level": 0}])"); },
         {"\n\n\nMessages\n--------\n"}},
        // Failures: the whole rendering stops.
        {"no session", [](Value& d) { erase(d, "session"); },
         {"!UndefinedError: 'dict object' has no attribute 'session'"}},
        {"a learnability without its counts",
         [](Value& d) { erase(d, "session.datameter.learnability.parameters_count"); },
         {"!UndefinedError: 'dict object' has no attribute 'parameters_count'"}},
        {"a best guess in text", [](Value& d) { set(d, "session.datameter.best_guess", R"("62.5")"); },
         {"!TypeError: unsupported operand type(s) for /: 'str' and 'int'"}},
        {"a class share in text", [](Value& d) { set(d, "session.datameter.class_balance", R"(["x"])"); },
         {"!ValueError: Unknown format code '%' for object of type 'str'"}},
        {"a labels map too short", [](Value& d) { set(d, "session.labels_map", R"([["no", 0]])"); },
         {"!UndefinedError: list object has no element 1"}},
        {"no start time", [](Value& d) { erase(d, "session.start_time"); },
         {"!TypeError: 'Undefined' object cannot be interpreted as an integer"}},
        {"no matrix labels", [](Value& d) { erase(d, "session.system_meter.confusion_matrix_labels"); },
         {"!UndefinedError: 'dict object' has no attribute 'confusion_matrix_labels'"}},
        {"too few matrix labels", [](Value& d) { set(d, "session.system_meter.confusion_matrix_labels", R"(["no"])"); },
         {"!TypeError: unsupported format string passed to Undefined.__format__"}},
        {"no accuracy", [](Value& d) { erase(d, "session.system_meter.accuracy"); },
         {"!UndefinedError: 'dict object' has no attribute 'accuracy'"}},
        {"a message without a level", [](Value& d) { set(d, "messages", R"([{"blurb": "x", "level": null}])"); },
         {"!TypeError: '>' not supported between instances of 'NoneType' and 'int'"}},
    };
}

// Puts a test under UTC and gives the next one a default engine. The engine is rebuilt through a
// static call, so a setup that lacks a filter or test would otherwise outlive the test that asked
// for it; TearDown also runs when an assertion has ended the test early.
class FullReport : public ::testing::Test {
protected:
    void TearDown() override { Reporting::rebuild_engine({}); }
    // The clock times in the table hold in UTC alone: 1700000000 is 22:13:20 there. As a member,
    // it is set before the test body starts and lasts until after TearDown.
    quvenor::testing::TimeZone utc_{"UTC"};
};

TEST_F(FullReport, EachCaseShowsItsLinesAsJinja2RendersThem) {
    const std::vector<Case> all = cases();
    // Holds case name, template file and changed document. The documents are prepared first so
    // that a single call to Jinja2 can render the whole table; the same ones then go to the report
    // engine, at the same index as their case.
    std::vector<std::tuple<std::string, std::string, Value>> renders;
    for (const Case& c : all) {
        Value doc = full_run();
        c.change(doc);
        renders.emplace_back(c.name, "full_report.txt.jinja", doc);
    }
    const Value expected = console_jinja2(renders);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        const std::string text = render(std::get<2>(renders[i]));
        // Compares the whole text, failures included, so kind and message of an error must agree
        // with Jinja2 as well. The texts in `shows` are checked on top of this, because two
        // renderings that agree could still both lack what the case is about.
        EXPECT_EQ(text, expected[c.name.c_str()].as_str()) << c.name;
        for (const std::string& shown : c.shows) {
            if (shown.starts_with("!")) {
                EXPECT_EQ(text, shown) << c.name;
            } else {
                // Looks for the text anywhere, so the order of the entries in `shows` is not
                // tested.
                EXPECT_NE(text.find(shown), std::string::npos) << c.name << " lacks\n" << shown << "\nin\n" << text;
            }
        }
    }
}

TEST_F(FullReport, ItIsPrintedWithALineFeedAndNothingOfAFailure) {
    const Value doc = full_run();
    CaptureStdout();
    const auto text = Reporting().print_full_report(&doc);
    // The returned text lacks the final line feed that the printed one has, so a comparison with
    // the output or with the stored report file has to add it.
    EXPECT_EQ(GetCapturedStdout(), *text + "\n");
    EXPECT_TRUE(text->ends_with("\n\nMessages\n--------\n\n    quvenor exiting\n    y"));
    // Compares with a stored rendering, so a change to the template or to the fixture means that
    // this file must change too.
    EXPECT_EQ(*text + "\n", core::files::read_file(kReports + "full_run.full_report.v1.txt"));

    Value no_session = doc;
    erase(no_session, "session");
    CaptureStdout();
    // Unlike in render(), the exception is let through here, to show that it reaches the caller.
    // The empty output that follows proves that no part of the report is printed before the
    // rendering has succeeded.
    EXPECT_THROW(Reporting().print_full_report(&no_session), templating::UndefinedError);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// Counts the line feeds before the first occurrence and adds 1, as template lines are numbered
// from 1: a piece on the third line has two before it. The piece must occur in the source.
int line_of(const std::string& source, const std::string& piece) {
    const auto at = source.find(piece);
    return 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

TEST_F(FullReport, WithoutTruncateOrDefinedOnlyTheirUseFails) {
    const std::string source = core::files::read_file(kTemplates + "/full_report.txt.jinja");
    // Without a system meter the rendering reaches neither the filter nor the test that is taken
    // away below. It is rendered here, while the engine is still the default one, to serve as the
    // reference.
    Value no_system_meter = full_run();
    erase(no_system_meter, "session.system_meter");
    const std::string complete = render(no_system_meter);
    // Two equal failure texts would also pass the comparison in the loop, so the reference has to
    // be a real report.
    ASSERT_FALSE(complete.starts_with("!"));

    struct Missing {
        Reporting::Setup setup;
        std::string applied_at;  // where the template applies it first
        std::string message;
    };
    // The search text must first occur where the template first applies the filter or test, since
    // the reported line is compared with that place. An earlier occurrence, say in a template
    // comment, would move the expected line.
    const std::vector<Missing> missing = {
        {{.missing_filters = {"truncate"}}, "|truncate(", "No filter named 'truncate' found."},
        {{.missing_tests = {"defined"}}, " is defined", "No test named 'defined' found."},
    };
    for (const Missing& m : missing) {
        // Replaces the engine that Reporting uses from here on. The second pass replaces the first
        // setup, and TearDown brings the default back.
        Reporting::rebuild_engine(m.setup);
        // The lack of a filter or test must not matter while the template loads, nor in a branch
        // that is not taken.
        EXPECT_EQ(render(no_system_meter), complete);
        const Value doc = full_run();
        CaptureStdout();
        try {
            Reporting().print_full_report(&doc);
            // Reached when nothing was thrown. try and catch are used instead of EXPECT_THROW
            // because the message and line of the exception are checked too.
            ADD_FAILURE() << "rendered although " << m.message;
        } catch (const templating::TemplateRuntimeError& e) {
            EXPECT_STREQ(e.what(), m.message.c_str());
            EXPECT_EQ(e.lineno(), line_of(source, m.applied_at)) << m.message;
        }
        // Stands after the catch block, so the capture is closed whether or not the rendering
        // failed.
        EXPECT_EQ(GetCapturedStdout(), "");
    }
}

TEST_F(FullReport, FromAZoneOffUtcByHalfAnHourTheDurationStaysTheElapsedTime) {
    const std::string kolkata = "Asia/Kolkata";
    core::process::Options options;
    // The child process gets its zone through TZ, because the zone set by the fixture is UTC.
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"TZ", kolkata}};
    options.timeout = std::chrono::seconds(30);
    // Runs the built generate_report program, which must therefore exist in the build directory
    // before this test starts.
    const auto printed = core::process::run({quvenor::testing::build_dir() + "/generate_report",
                                             "-i", kReports + "full_run.json", "-t", "full_report"},
                                            options);
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    // 22:13:20 UTC plus 5:30 is 03:43:20 on the next day, and the end is 1:02:05 later. The
    // duration must not move with the zone: 3725 s formatted as a local time of day would be
    // 06:32:05 and show 32:05.
    const std::string times = "    Start Time:     11/15/2023, 03:43:20\n    End Time:       11/15/2023, 04:45:25\n"
                              "    Duration:       02:05\n";
    EXPECT_NE(printed.out.find(times), std::string::npos) << printed.out;
    // The program prints the report and a line feed, so one is added to what Jinja2 renders for
    // the same zone.
    EXPECT_EQ(printed.out,
              console_jinja2({{"run", "full_report.txt.jinja", full_run()}}, kolkata)["run"].as_str() + "\n");

    Value ten_seconds = full_run();
    set(ten_seconds, "session.end_time", "1700000010.25");
    // The second half renders in this process, so the zone is set here over the fixture's UTC. It
    // is a local object and ends before utc_ does, so the two zones are undone in reverse order.
    quvenor::testing::TimeZone zone(kolkata);
    const std::string text = render(ten_seconds);
    EXPECT_NE(text.find("    Duration:       00:10\n"), std::string::npos) << text;
    EXPECT_EQ(text, console_jinja2({{"run", "full_report.txt.jinja", ten_seconds}}, kolkata)["run"].as_str());
}

// The report's own macro, cut from the template file and called as the table of its uses asks.
TEST_F(FullReport, ThePercentMacroByItsTable) {
    const std::string source = core::files::read_file(kTemplates + "/full_report.txt.jinja");
    const auto begin = source.find("{% macro percent(");
    const std::string end_tag = "{%- endmacro -%}";
    // If the macro's start is not found, begin is npos, and a search from there finds nothing
    // either. The one assertion on `end` thus covers both tags.
    const auto end = source.find(end_tag, begin);
    ASSERT_NE(end, std::string::npos);
    // The length includes the end tag, whose dashes strip the white space on both sides, so the
    // call appended later adds nothing but its own result.
    const std::string macro = source.substr(begin, end + end_tag.size() - begin);

    // Precision and width are strings because the macro joins them into a format specifier; a
    // number fails at that concatenation, and an empty precision leaves a specifier with no digits
    // after the dot. The width is a minimum: 12.34% is padded with two blanks to 8, while 150.0%
    // keeps its six characters at a width of 3. `numbr` is the parameter's spelling in the
    // template.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"0.1234", "12.34%"},
        {"0.1234, \"2\", \"8\"", "  12.34%"},
        {"0.5, \"0\"", "50%"},
        {"0.5, \"1\", \"8\"", "   50.0%"},
        {"numbr=0.5, width=\"8\", precision=\"1\"", "   50.0%"},
        {"1", "100.00%"},
        {"-0.05", "-5.00%"},
        {"1.5, \"1\", \"3\"", "150.0%"},
        {"0.00125", "0.12%"},
        {"0.25", "25.00%"},
        {"true", "100.00%"},
        {"0.5, width=\"8\"", "  50.00%"},
        {"0.5, 1", "!TypeError: can only concatenate str (not \"int\") to str"},
        {"0.5, \"2\", 8", "!TypeError: can only concatenate str (not \"int\") to str"},
        {"0.5, \"\"", "!ValueError: Format specifier missing precision"},
        {"", "!TypeError: unsupported format string passed to Undefined.__format__"},
        {"\"x\"", "!ValueError: Unknown format code '%' for object of type 'str'"},
        {"0.5, \"2\", \"8\", 1", "!TypeError: macro 'percent' takes not more than 3 argument(s)"},
        {"0.5, size=\"8\"", "!TypeError: macro 'percent' takes no keyword argument 'size'"},
    };
    std::map<std::string, std::string> sources;
    // The same one-call templates go to both engines, as a map for DictLoader and as a dict for
    // Jinja2.
    Value jinja_sources = Value::dict();
    std::vector<std::tuple<std::string, std::string, Value>> renders;
    for (const auto& [args, result] : calls) {
        // The call itself names the template and the result. The second loop builds the name in
        // the same way, and the two must stay alike or the lookups there would miss.
        const std::string name = "percent(" + args + ")";
        sources[name] = macro + "{{ percent(" + args + ") }}";
        jinja_sources[name.c_str()] = sources[name];
        renders.emplace_back(name, name, Value::dict());
    }
    const Value expected = console_jinja2(renders, "UTC", jinja_sources);
    // A plain environment over these sources, not the engine of Reporting, so the macro is tested
    // apart from the rest of the report.
    templating::Environment env(std::make_shared<templating::DictLoader>(sources));
    for (const auto& [args, result] : calls) {
        const std::string name = "percent(" + args + ")";
        // Both engines are held to the table and not just to each other, so a failure shows which
        // one is off.
        EXPECT_EQ(outcome([&] { return env.get_template(name)->render(templating::Vars{}); }), result) << name;
        EXPECT_EQ(expected[name.c_str()].as_str(), result) << name;
    }
}

}  // namespace
}  // namespace quvenor::reporting
