// The report generator as a program: exit statuses and what it writes where.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor {
namespace {

// Runs the built generate_report program as a child process and checks its exit status, standard
// output and standard error, against fixed texts or against what python3 and Jinja2 produce from
// the same input. The tests start the program through one helper, which puts its path before the
// given arguments and passes a small fixed environment, so a run depends on its arguments, its
// input and an optional debug level. Tests that need files create them in their own temporary
// directory first.
core::process::Result generate_report(std::vector<std::string> args, std::optional<std::string> input = "",
                                      const char* zmkdebug = nullptr) {
    args.insert(args.begin(), quvenor::testing::build_dir() + "/generate_report");
    core::process::Options options;
    // COLUMNS is fixed because argparse wraps help text to that width; the help test gives its
    // Python parser the same 80.
    options.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"COLUMNS", "80"}};
    // A null level leaves ZMKDEBUG out of the environment map altogether, which is the default for
    // the tests that compare standard error in full.
    if (zmkdebug) (*options.env)["ZMKDEBUG"] = zmkdebug;
    options.stdin_text = std::move(input);
    options.timeout = std::chrono::seconds(30);
    return core::process::run(args, options);
}

// A document of null holds nothing to render: nothing is printed, and that is no failure.
TEST(GenerateReport, NullPrintsNothingAndSucceeds) {
    const auto r = generate_report({}, "null\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// A missing file and a text that is no JSON end the run with one line naming the input and the
// cause (JSON's complaint as python3's json module words it), and nothing on standard output.
TEST(GenerateReport, AFailedLoadEndsWithStatusOneNamingTheInputAndTheCause) {
    testing::TempDir dir;
    // file() only names a path, so missing.json does not exist, while write() creates the file and
    // returns its path.
    const std::string missing = dir.file("missing.json"), empty = dir.write("empty.json", "");
    // The comma after 1 is what makes this text invalid; the braces still balance.
    const std::string bad_text = R"({"session": {"a": 1,}})", bad = dir.write("bad.json", bad_text);
    // Python prints its complaint without a newline, because the comparison below adds the one
    // that ends the line. Asking python3 keeps the expected wording in step with the installed
    // version.
    const std::string json_cause = R"PY(
import json, sys
try:
    json.loads(sys.stdin.read())
except ValueError as e:
    print(e, end="")
)PY";
    // The cases pair a file with standard input for both empty and malformed text. An empty name
    // after -i still counts as a file name: the message quotes '' and does not speak of standard
    // input.
    const struct {
        std::vector<std::string> args;
        std::string input, expected;
    } cases[] = {
        {{"-i", missing, "-t", "html_report"}, "",
         "cannot load '" + missing + "': [Errno 2] No such file or directory: '" + missing + "'"},
        {{"-i", ""}, "", "cannot load '': [Errno 2] No such file or directory: ''"},
        {{"-i", empty}, "", "cannot load '" + empty + "': " + testing::python(json_cause, "")},
        {{"-i", bad, "-t", "full_report"}, "", "cannot load '" + bad + "': " + testing::python(json_cause, bad_text)},
        {{}, "", "cannot load standard input: " + testing::python(json_cause, "")},
        {{"-t", "html_report"}, "{bad", "cannot load standard input: " + testing::python(json_cause, "{bad")},
    };
    for (const auto& c : cases) {
        const auto r = generate_report(c.args, c.input);
        EXPECT_EQ(r.exit_status, 1) << c.expected;
        // The whole of standard error is compared, so an extra log line or traceback would fail
        // the case.
        EXPECT_EQ(r.err, "generate_report: " + c.expected + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// ZMKDEBUG selects which log records reach standard error: a failed load shows at WARNING and a
// null document at ERROR. The records come on top of the normal outcome and leave the exit status
// as it is without logging, 1 and 0 here.
TEST(GenerateReport, DebugLogComesFromZmkdebug) {
    testing::TempDir dir;
    const auto logged = generate_report({"-i", dir.file("missing.json")}, "", "WARNING");
    EXPECT_EQ(logged.exit_status, 1);
    EXPECT_EQ(logged.out, "");
    // The match starts at the space before the level name, so whatever precedes it in the record
    // stays unchecked.
    const auto warning = logged.err.find(" WARNING handled load data file error [Errno 2] No such file or directory");
    const auto failure = logged.err.find("generate_report: cannot load ");
    EXPECT_NE(warning, std::string::npos) << logged.err;
    EXPECT_NE(failure, std::string::npos) << logged.err;
    // The record comes before the closing line. Both positions are checked against npos first,
    // since npos is the largest value and a missing closing line would otherwise pass this
    // comparison.
    EXPECT_LT(warning, failure);
    const auto null = generate_report({}, "null", "ERROR");
    EXPECT_EQ(null.exit_status, 0);
    EXPECT_NE(null.err.find(" ERROR Data not set, cannot render template\n"), std::string::npos) << null.err;
    // A level name that is not known ends the run with 69, distinct from 1 for a failed run and 2
    // for a usage error, even though the null input alone would succeed.
    EXPECT_EQ(generate_report({}, "null", "LOUD").exit_status, 69);
}

// A list is valid JSON, so loading succeeds and the run fails later, when the data is used as a
// mapping. The line therefore carries a Python-style error name in place of "cannot load".
TEST(GenerateReport, FailuresEndWithStatusOneAndOneLine) {
    const auto list = generate_report({}, "[1]\n");
    EXPECT_EQ(list.exit_status, 1);
    EXPECT_EQ(list.err, "generate_report: AttributeError: 'list' object has no attribute 'get'\n");
}

// An unknown template and an output file that cannot be written are refused in one line, before the
// input is read or anything is printed; the output file is written only once the report renders.
TEST(GenerateReport, AnUnknownTemplateOrAnUnwritableOutputIsRefusedBeforeAnyOutput) {
    testing::TempDir dir;
    const std::string report = dir.write("r.json", R"({"command": [], "session": {"warnings": 0}})");
    // A regular file, used below as if it were a directory to provoke error 20.
    const std::string file = dir.write("plain", "");
    // The message is compared in full, so this list must match the program's names and their
    // order; a new template has to be added here too.
    const std::string templates = "header, messages, basic_report, attribute_rank, data_meter, bias_meter, "
                                  "system_meter, full_report, standard_report, html_report, test, wip, predictor";
    // The second case has two faults, an unknown template and a missing input. Expecting the
    // template's message shows that the template is checked before the input is opened.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-t", "nosuch", "-i", report, "-vv"}, "unknown template 'nosuch' (the templates: " + templates + ")"},
        {{"-t", "nosuch", "-i", dir.file("missing.json")}, "unknown template 'nosuch' (the templates: " + templates + ")"},
        {{"-t", "html_report", "-i", report, "-o", "/nonexistent/x.html"},
         "cannot write '/nonexistent/x.html': [Errno 2] No such file or directory: '/nonexistent/x.html'"},
        {{"-i", report, "-o", file + "/x.txt"},
         "cannot write '" + file + "/x.txt': [Errno 20] Not a directory: '" + file + "/x.txt'"},
        {{"-i", report, "-o", dir.path().string()},
         "cannot write '" + dir.path().string() + "': [Errno 21] Is a directory: '" + dir.path().string() + "'"},
    };
    for (const auto& c : cases) {
        const auto r = generate_report(c.args);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, "generate_report: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    // The same report with a writable path succeeds, so the refusals above come from the arguments
    // and not from the report. With -o the text goes to standard output as well as to the file.
    const auto written = generate_report({"-i", report, "-o", dir.file("out.txt")});
    EXPECT_EQ(written.exit_status, 0) << written.err;
    EXPECT_EQ(written.out, testing::python("import sys\nsys.stdout.write(open(sys.stdin.read()).read())", dir.file("out.txt")));
}

// The predictor program from a saved context of each model kind renders as the compiler renders it
// (Jinja2 with the kind's name and title is the oracle), to standard output and to -o, and the
// program it gives runs; a context that would not be safe source is refused in one line.
TEST(GenerateReport, ThePredictorRendersFromASavedContextOfEachKind) {
    testing::TempDir dir;
    // The script receives the folder on standard input and writes one context per kind from a
    // shared base, changing only model_type, plus the bad context and a two-row in.csv for the
    // finished programs.
    const std::string write_contexts = R"PY(
import json, sys
folder = sys.stdin.read()
base = {'header_str': '# made by a test', 'system_meter_str': '', 'model_type': "'RF'", 'preprocess_required': False,
        'trainfile': ['t.csv'], 'mapping': {'no': 0, 'yes': 1}, 'ignore_labels': [], 'ignore_cols': [],
        'list_of_cols_to_normalize': [], 'column_mappings': [], 'target': "'T'", 'target_column': 2,
        'important_idxs': [0, 1], 'ignore_idxs': [], 'n_attrs': 2, 'n_classes': 2, 'model_cap': 4,
        'energy_thresholds': [1.0, 3.0, 5.0], 'leaf_labels': [0, 1, 0], 'start_label': 1,
        'logits_dict': '{0: array([-1.0, 0.5, 1.5]), 1: array([0.25])}',
        'yes_children_dict': '{0: array([1, -1, -1]), 1: array([-1])}',
        'split_feats_dict': '{0: array([0, 0, 0]), 1: array([0])}',
        'split_vals_dict': '{0: array([2.5, 0.0, 0.0]), 1: array([0.0])}',
        'w_h': [[1.0, -1.0]], 'b_h': [0.0], 'w_o': [], 'b_o': [], 'pcatrue': False, 'pca_mean': [],
        'pca_components': [], 'explained_variance': [], 'whiten': False, 'preprocess_in_clean': False,
        'default_label': 0, 'n_boosters': 2, 'n_output_logits': 1, 'add_cleanfile_flag': False,
        'column_names': ['a', 'b', 'T']}
for kind in ('RF', 'DT', 'NN'):
    json.dump(dict(base, model_type="'%s'" % kind), open('%s/%s.json' % (folder, kind), 'w'))
json.dump(dict(base, n_attrs='2; import os'), open(folder + '/bad.json', 'w'))
open(folder + '/in.csv', 'w').write('a,b\n1,0\n4,1\n')
)PY";
    testing::python(write_contexts, dir.path().string());
    // Path, name and title arrive on standard input separated by NUL, which cannot occur in a
    // path. The added newline matches the one the program prints after the rendered text.
    const std::string oracle = R"PY(
import json, sys, jinja2
path, name, title = sys.stdin.read().split('\0')
env = jinja2.Environment(loader=jinja2.FileSystemLoader(sys.argv[1]))
sys.stdout.write(env.get_template('predictor.jinja').render(data=json.load(open(path)), model_kind={'name': name, 'title': title}) + '\n')
)PY";
    // Standard input is already taken by those three values, so the template directory is passed
    // by setting sys.argv ahead of the script; repr_str quotes it as a Python literal.
    const std::string run_oracle = "import sys; sys.argv = ['', " +
                                   core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates") + "]\n";
    for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
             {"RF", "Random Forest"}, {"DT", "Decision Tree"}, {"NN", "Neural Network"}}) {
        SCOPED_TRACE(name);
        const std::string context = dir.file(name + ".json"), program = dir.file(name + ".py");
        const auto r = generate_report({"-t", "predictor", "-i", context, "-o", program});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // '\0' is appended as a character; as the string literal "\0" it would add nothing and the
        // split would fail.
        EXPECT_EQ(r.out, testing::python(run_oracle + oracle, context + '\0' + name + '\0' + title));
        EXPECT_EQ(testing::python("import sys\nsys.stdout.write(open(sys.stdin.read()).read())", program), r.out);
        core::process::Options options;
        // The program is given the relative name in.csv, so it has to run in the directory that
        // holds it.
        options.cwd = dir.path().string();
        const auto predicted = core::process::run({"/usr/bin/python3", program, "in.csv"}, options);
        EXPECT_EQ(predicted.exit_status, 0) << predicted.err;
        // rfind from position 0 is a prefix test: the input header a,b must come back as
        // a,b,Prediction. The predicted values are not compared.
        EXPECT_EQ(predicted.out.rfind("a,b,Prediction\n", 0), 0u) << predicted.out;
    }
    // n_attrs is the number 2 in the other contexts; here it is the text "2; import os", which
    // pasted into the program would add a second statement.
    const auto bad = generate_report({"-t", "predictor", "-i", dir.file("bad.json")});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.err, "generate_report: ValueError: predictor context: n_attrs holds a text, which would become program source\n");
    EXPECT_EQ(bad.out, "");
}

TEST(GenerateReport, UsageErrorsAndHelp) {
    const auto bad = generate_report({"-x"});
    EXPECT_EQ(bad.exit_status, 2);
    EXPECT_NE(bad.err.find("generate_report: error: unrecognized arguments: -x"), std::string::npos) << bad.err;
    // -i without its value is a usage error too, unlike -i with an empty value, which fails at
    // loading with status 1.
    EXPECT_EQ(generate_report({"-i"}).exit_status, 2);

    const auto help = generate_report({"-h"});
    EXPECT_EQ(help.exit_status, 0);
    // The expected help comes from a real argparse parser declaring the same options, so a changed
    // option or help text must be repeated here.
    EXPECT_EQ(help.out, testing::python(R"PY(
import argparse, os
os.environ["COLUMNS"] = "80"
p = argparse.ArgumentParser(prog="generate_report")
p.add_argument("-i", "--input", help="json input")
p.add_argument("-t", "--template", default="standard_report",
               help="template name e.g. standard_report, full_report, basic_report, html_report")
p.add_argument("-o", "--output", help="output file name")
p.add_argument("-v", "--verbosity", action="count", default=1)
p.print_help()
)PY"));
}

// The scratch template prints its six fixed lines for any run report, and logs the filter's two
// records at DEBUG.
TEST(GenerateReport, WipPrintsItsFixedLines) {
    testing::TempDir dir;
    const std::string wip = "WIP WIP WIP WIP\nzero defined\nNone None\n\nFirst = defined\nMiddle = undefined\n";
    // A filled report and an empty object must give the same text, which shows that the output
    // does not depend on the data.
    for (const char* report : {R"({"session": {"zmk_version": "1.0.1"}, "command": ["quvenor"]})", "{}"}) {
        const auto r = generate_report({"-t", "wip", "-i", dir.write("r.json", report)}, "", "DEBUG");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, wip);
        EXPECT_NE(r.err.find(" DEBUG variable Ada is type "), std::string::npos) << r.err;
        // The two spaces are intended: the text between "variable" and "is" is empty in this
        // record.
        EXPECT_NE(r.err.find(" DEBUG variable  is type "), std::string::npos) << r.err;
    }
}

// The scratch header: the banner, and the connection line only where the session has a server;
// checked against Jinja2 rendering the same template file.
TEST(GenerateReport, TestTemplatePrintsBannerAndConnection) {
    testing::TempDir dir;
    const auto full = generate_report(
        {"-t", "test", "-i",
         dir.write("r.json", R"({"session": {"zmk_version": "1.0.1", "server": "localhost", "compiled_as": "local"}})")});
    EXPECT_EQ(full.exit_status, 0) << full.err;
    EXPECT_EQ(full.out, "Quvenor Ostrelle(tm) 1.0.1\nConnected to:             localhost local\n\n");

    // These sessions lack a server, have an empty one, or have a null version and no compiled_as.
    // Jinja2 supplies the expected text because its rules decide how missing, empty and null
    // values print.
    const char* sessions[] = {R"({"zmk_version": "1.0.1", "compiled_as": "local"})",
                              R"({"server": "", "compiled_as": " local"})",
                              R"({"zmk_version": null, "server": "h"})"};
    for (const char* session : sessions) {
        const std::string report = std::string(R"({"session": )") + session + "}";
        const auto r = generate_report({"-t", "test", "-i", dir.write("r.json", report)});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, testing::python(R"PY(
import json, sys, jinja2
env = jinja2.Environment(loader=jinja2.FileSystemLoader(")PY" +
                                             quvenor::testing::source_dir() +
                                             R"PY(/src/reporting/templates"))
print(env.get_template("test.txt.jinja").render(data=json.loads(sys.stdin.read())))
)PY",
                                         report))
            << session;
    }
    // Without any session the template fails with status 1 and prints nothing, whereas the wip
    // template accepts even {}.
    const auto none = generate_report({"-t", "test", "-i", dir.write("r.json", R"({"command": []})")});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace quvenor
