// The generated predictor program: the rendering against Jinja2 on the same template file, the
// refusal of contexts that would not become safe Python source, and the program itself run by
// python3 with numpy on small tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/pytext.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/predictor_context.hpp"
#include "reporting/reporting.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace quvenor::reporting {
namespace {

using core::Value;
using namespace std::string_literals;

// A complete two-class 'RF' context; each case changes some keys (Python literal texts).
const std::map<std::string, std::string> kBase = {
    {"header_str", "'# made by a test'"}, {"system_meter_str", "''"}, {"model_type", "\"'RF'\""},
    {"preprocess_required", "False"}, {"trainfile", "['t.csv']"}, {"mapping", "'{}'"},
    {"ignore_labels", "[]"}, {"ignore_cols", "[]"}, {"list_of_cols_to_normalize", "[]"},
    {"column_mappings", "[]"}, {"target", "\"'T'\""}, {"target_column", "2"}, {"important_idxs", "[0, 1]"},
    {"ignore_idxs", "[]"}, {"n_attrs", "2"}, {"n_classes", "2"}, {"model_cap", "4"},
    {"energy_thresholds", "[1.0, 3.0, 5.0]"}, {"leaf_labels", "[0, 1, 2]"}, {"start_label", "1"},
    {"logits_dict", "'{0: array([-1.0, 0.5, 1.5]), 1: array([0.25])}'"},
    {"yes_children_dict", "'{0: array([1, -1, -1]), 1: array([-1])}'"},
    {"split_feats_dict", "'{0: array([0, 0, 0]), 1: array([0])}'"},
    {"split_vals_dict", "'{0: array([2.5, 0.0, 0.0]), 1: array([0.0])}'"},
    {"w_h", "[[1.0, -1.0]]"}, {"b_h", "[0.0]"}, {"w_o", "[]"}, {"b_o", "[]"}, {"pcatrue", "False"},
    {"pca_mean", "[]"}, {"pca_components", "[]"}, {"explained_variance", "[]"}, {"whiten", "False"},
    {"preprocess_in_clean", "False"}, {"default_label", "0"}, {"n_boosters", "2"},
    {"n_output_logits", "1"}, {"add_cleanfile_flag", "False"}, {"important_cols", "['a', 'b']"}};

using Changes = std::map<std::string, std::string>;

// Lays the changes over kBase key by key and joins the result into one Python dict literal. The
// values are Python source, so a text carries its own quotes, and one that the program needs as a
// quoted text carries two pairs: target "'T'" stands for the three characters 'T'. The map sorts
// the keys, so equal changes give the same literal.
std::string context_literal(const Changes& changes) {
    std::map<std::string, std::string> keys = kBase;
    for (const auto& [key, value] : changes) keys[key] = value;
    std::string out = "{";
    for (const auto& [key, value] : keys) out += (out.size() > 1 ? ", '" : "'") + key + "': " + value;
    return out + "}";
}

// Each value has to be a literal, as literal_eval takes no expressions; source that would run code
// can only be handed over inside a quoted text, which is how the refusal cases do it.
Value context(const Changes& changes) { return core::py::literal_eval(context_literal(changes)); }

// Goes through print_predictor, which checks the context and throws on one it refuses; tests that
// need a refused context rendered call print_predictor_template instead.
std::string render(const Changes& changes) { return Reporting().print_predictor(context(changes)); }

// Three trees of a single leaf, one for each class, so that whatever the row holds the sums are
// 1.0, 2.0 and 0.5 and class 1 wins. Tests that leave class 1 out of the mapping rely on this to
// reach the message about a missing label key.
const Changes kThreeClassTrees = {
    {"n_classes", "3"}, {"n_boosters", "3"},
    {"logits_dict", "'{0: array([1.0]), 1: array([2.0]), 2: array([0.5])}'"},
    {"yes_children_dict", "'{0: array([-1]), 1: array([-1]), 2: array([-1])}'"},
    {"split_feats_dict", "'{0: array([0]), 1: array([0]), 2: array([0])}'"},
    {"split_vals_dict", "'{0: array([0.0]), 1: array([0.0]), 2: array([0.0])}'"}};

Changes with(Changes a, const Changes& b) {
    for (const auto& [key, value] : b) a[key] = value;
    return a;
}

// Together these take every branch of every test of the template.
const std::vector<Changes> kBranchCases = {
    {},
    kThreeClassTrees,
    {{"model_type", "\"'DT'\""}},
    {{"model_type", "\"'DT'\""}, {"n_classes", "3"}, {"mapping", "{'a': 0, 'b': 1, 'c': 2}"}},
    {{"model_type", "\"'NN'\""}},
    {{"model_type", "\"'NN'\""}, {"w_h", "[[1.0, 0.0], [0.0, 1.0]]"}, {"b_h", "[0.0, 0.5]"},
     {"w_o", "[[1.0, -1.0], [0.5, 0.5], [2.0, 0.0]]"}, {"b_o", "[0.0, 0.0, 0.0]"}, {"n_output_logits", "3"},
     {"n_classes", "3"}},
    {{"list_of_cols_to_normalize", "[1]"}, {"column_mappings", "[{1.0: 0, 2.5: 1}]"}},
    {{"pcatrue", "True"}, {"pca_mean", "[1.0, 2.0]"}, {"pca_components", "[[0.6, 0.8]]"}},
    {{"pcatrue", "True"}, {"whiten", "True"}, {"pca_mean", "[1.0, 2.0]"}, {"pca_components", "[[0.6, 0.8]]"},
     {"explained_variance", "[4.0]"}},
    {{"preprocess_required", "True"}, {"target", "''"}, {"ignore_idxs", "[1]"}, {"ignore_cols", "['x']"}},
    {{"preprocess_in_clean", "True"}, {"mapping", "{'no': 0, 'yes': 1}"}},
    {{"add_cleanfile_flag", "True"}, {"header_str", "''"}},
    {{"system_meter_str", "'\"\"\"\\nClassifier Type: x\\n\"\"\"'"}},
    {{"column_names", "['a', \"b's\", 'T']"}},
};

// Renders each case here and with Jinja2 from the same template folder and compares the two texts
// character by character. The script also compiles our rendering before it writes its own, so a
// branch whose output is no valid Python raises there even when both engines agree on it.
TEST(PredictorRender, MatchesJinja2AndCompilesForEveryBranch) {
    const std::string script = R"(
import sys, ast, jinja2
context, kind, ours = sys.stdin.read().split('\0')
env = jinja2.Environment(loader=jinja2.FileSystemLoader(sys.argv[1]))
theirs = env.get_template('predictor.jinja').render(data=ast.literal_eval(context), model_kind=ast.literal_eval(kind))
compile(ours + '\n', 'a.py', 'exec')
sys.stdout.write(theirs)
)";
    const std::string run =
        "import sys; sys.argv = ['', " +
        core::py::repr_str(quvenor::testing::source_dir() + "/src/reporting/templates") + "]\n";
    for (const Changes& changes : kBranchCases) {
        const std::string literal = context_literal(changes);
        const ModelKind& kind = *kind_of_predictor_text(context(changes)["model_type"].as_str());
        const std::string kind_literal = "{'name': '" + std::string(kind.name) + "', 'title': '" +
                                         std::string(kind.title) + "'}";
        const std::string ours = render(changes);
        // Context, kind and our rendering travel on standard input with NUL between them. The
        // script unpacks exactly three parts, so none of them may hold a NUL itself.
        EXPECT_EQ(ours, testing::python(run + script, literal + '\0' + kind_literal + '\0' + ours)) << literal;
    }
}

// The stub's first lines are compared whole up to its first import, blank lines and bare # lines
// included. A target of '' is printed as "", while a named one keeps the quotes it came with; both
// lines end in a space. The text has no line feed at its end, which is why the tests add one when
// they write a program to disk.
TEST(PredictorRender, OpeningLinesOfTheStubAndTheSettingsLines) {
    const std::string stub = render({{"add_cleanfile_flag", "True"}, {"header_str", "''"}});
    EXPECT_EQ(stub.substr(0, stub.find("import sys")),
              "#!/usr/bin/env python3\n#\n\n#\n\n# This source code requires Python 3.\n#\n\n\n");
    EXPECT_NE(stub.find("\ntarget = 'T' \n"), std::string::npos);
    EXPECT_NE(render({{"target", "''"}}).find("\ntarget = \"\" \n"), std::string::npos);
    EXPECT_NE(stub.back(), '\n');
}

TEST(PredictorRender, NonFiniteFloatsPrintAsSourceThatLoads) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Value data = context({{"model_type", "\"'DT'\""}});
    // The infinities are put into the parsed context directly, because inf is a plain name in
    // Python and no literal. A bare inf in the program would still compile and fail with a
    // NameError only when run, hence the search for the exact spelling besides the compile check.
    data.as_dict().set("energy_thresholds", Value::list({-inf, 1.0}));
    data.as_dict().set("model_cap", inf);
    const std::string text = Reporting().print_predictor(data);
    EXPECT_NE(text.find("energy_thresholds = [-float('inf'), 1.0]"), std::string::npos);
    EXPECT_NE(text.find("model_cap = float('inf')"), std::string::npos);
    EXPECT_EQ(testing::python("import sys; compile(sys.stdin.read(), 'a.py', 'exec'); print('ok')", text), "ok\n");
    // The float key keeps its .0, and the tuple of one item keeps its comma, without which Python
    // would read (1) as the number 1. Only the NaN needs another spelling than its repr.
    core::Dict keys;
    keys.set(1.0, std::numeric_limits<double>::quiet_NaN());
    keys.set("k", Value::tuple({1}));
    EXPECT_EQ(source_str(Value(keys)), "{1.0: float('nan'), 'k': (1,)}");
}

TEST(PredictorContext, RefusesWhatWouldNotBeSafeSource) {
    // Each case alters one key of the base context, which renders as it stands, so the refusal is
    // due to that key. The first two lack the inner quotes and would put the bare names RF and T
    // into the program. Others would append a statement, call a function in place of a literal,
    // give a header line without its # or close the docstring early with a """ inside it. Among
    // the rest are values of the wrong type, such as a mapping to a text.
    const std::vector<Changes> bad = {
        {{"model_type", "'RF'"}},
        {{"target", "'T'"}},
        {{"target", "\"'T'; import os\""}},
        {{"mapping", "\"{'a': 0} or __import__('os')\""}},
        {{"mapping", "{'a': 'b'}"}},
        {{"mapping", "{1: 0}"}},
        {{"header_str", "'# fine\\nimport os'"}},
        {{"system_meter_str", "'text'"}},
        {{"system_meter_str", "'\"\"\"\\na\"\"\"b\\n\"\"\"'"}},
        {{"logits_dict", "''"}},
        {{"split_vals_dict", "'{0: array([1.0]), 1: __import__(\"os\")}'"}},
        {{"n_attrs", "'2; import os'"}},
        {{"column_names", "'a, b'"}},
        {{"column_names", "[1, 2]"}},
    };
    // The context is parsed inside the macro too, so a new case has to be a valid literal on its
    // own; otherwise an error from parsing could stand in for the refusal meant here.
    for (const Changes& changes : bad) EXPECT_THROW(render(changes), core::ValueError) << context_literal(changes);
    Value missing = context({});
    missing.as_dict().erase("whiten");
    EXPECT_THROW(Reporting().print_predictor(missing), core::ValueError);
    // Tree texts are only read for 'RF'; non-finite leaves are accepted in their source form.
    EXPECT_NO_THROW(render({{"model_type", "\"'NN'\""}, {"logits_dict", "''"}}));
    EXPECT_NO_THROW(render({{"logits_dict", "'{0: array([-float(\\'inf\\'), 1e-05, 2.5e+16]), 1: array([float(\\'nan\\')])}'"}}));
}

TEST(PredictorContext, HelpersGiveLiteralsPythonReadsBack) {
    EXPECT_EQ(text_literal("it's"), "\"it's\"");
    // Each item becomes one # line. A line feed or carriage return inside an item is written as an
    // escape, since a real one would end the comment and turn the rest into code.
    EXPECT_EQ(comment_lines({"quvenor a.csv", "line\nfeed\r"}), "# quvenor a.csv\n# line\\nfeed\\r");
    // The order of the entries is kept, b before a. Refused below are a float, a boolean although
    // Python counts it as an integer, a list, a call and a text that breaks off.
    EXPECT_EQ(mapping_literal("{'b': 1, 'a': 0}"), "{'b': 1, 'a': 0}");
    for (const char* bad : {"{'a': 1.5}", "[1]", "{'a': True}", "__import__('os')", "{'a': 0"})
        EXPECT_THROW(mapping_literal(bad), core::ValueError) << bad;
    // Holds what can break a triple-quoted text: three double quotes, a backslash followed by n
    // that must stay two characters, and a backslash at the end that could escape the closing
    // quotes. Python has to read the block back unchanged, between the line feeds that
    // docstring_block adds.
    const std::string meter = "say \"\"\" and \\n and a final \\";
    const std::string block = docstring_block(meter);
    EXPECT_EQ(testing::python("import sys, ast; sys.stdout.write(ast.literal_eval(sys.stdin.read()))", block),
              "\n" + meter + "\n");
    // Control characters of labels come out as escapes; the report's bold markup keeps its ESC.
    const std::string controls = "nul \0, cr \r, tab \t, bell \a, del \x7f\n\x1b[01;1mbold\x1b[0m"s;
    // The s suffix above gives controls its full length; a plain C string would end at the NUL.
    // The script checks that the block reads back to the same text, and that its source holds
    // nothing but line feeds, ESC and printable ASCII, so that findall gives an empty list.
    const std::string escaped = docstring_block(controls);
    EXPECT_EQ(testing::python("import sys, ast, re\ntext = sys.stdin.read()\n"
                              "print(ast.literal_eval(text) == '\\n' + " + core::py::repr_str(controls) + " + '\\n', "
                              "re.findall('[^\\n\\x1b -~]', text))",
                              escaped),
              "True []\n");
}

// Output and errors are kept apart because the program tells of refused rows on standard output,
// but of unreadable files and overlong rows on standard error.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Fixture for tests that execute the program. run renders the context and hands the text to
// run_program, which writes the table as in.csv and hands over to run_on, which writes a.py and
// starts Python. Tests that alter the program's source enter at run_program, those that lay out
// their own input files at run_on. GoogleTest builds a new fixture, and with it a new folder, for
// each test.
class PredictorProgram : public ::testing::Test {
protected:
    // Writes the program of the context and runs it with python3 on `csv`, TMPDIR a fresh folder of
    // its own.
    ProgramRun run(const Changes& changes, const std::string& csv, std::vector<std::string> options,
            const std::string& pythonpath = "", bool checked = true) {
        const Reporting reporting;
        const std::string text = checked ? reporting.print_predictor(context(changes))
                                         : reporting.print_predictor_template(context(changes));
        return run_program(text, csv, std::move(options), pythonpath);
    }
    // The same with the program's text given.
    ProgramRun run_program(const std::string& text, const std::string& csv, std::vector<std::string> options,
                           const std::string& pythonpath = "") {
        // The name is fixed, and the program's messages repeat it, which is why expected texts
        // speak of in.csv. A second run in the same test overwrites the table.
        dir_.write("in.csv", csv);
        return run_on(text, "in.csv", std::move(options), pythonpath);
    }
    // The program on `input`, a path inside the test's folder, which is the current folder.
    ProgramRun run_on(const std::string& text, const std::string& input, std::vector<std::string> options,
                      const std::string& pythonpath = "") {
        const std::string program = dir_.write("a.py", text + "\n");
        // Emptied and made anew before each run, so that tmp_empty tells of the latest run alone
        // and not of files an earlier one left.
        std::filesystem::remove_all(tmp_);
        std::filesystem::create_directories(tmp_);
        // The input is given as a relative path, with cwd set to its folder, so that messages name
        // the bare file and not the changing path of the temporary folder.
        std::vector<std::string> argv{"/usr/bin/python3", program, input};
        argv.insert(argv.end(), options.begin(), options.end());
        core::process::Options opts;
        opts.cwd = dir_.path().string();
        // TMPDIR makes the program's scratch files land where tmp_empty looks. PYTHONPATH is added
        // only on request; Python searches it before its installed packages, which lets a test put
        // a fake library in front of the real one.
        opts.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp_.string()}};
        if (!pythonpath.empty()) (*opts.env)["PYTHONPATH"] = pythonpath;
        opts.timeout = std::chrono::seconds(60);
        const core::process::Result result = core::process::run(argv, opts);
        return {result.exit_status, result.out, result.err};
    }
    // Throws when the folder does not exist, so a run has to come first.
    bool tmp_empty() const { return std::filesystem::is_empty(tmp_); }

    // Declared before tmp_, whose initializer reads its path; members are initialized in the order
    // of their declaration.
    testing::TempDir dir_;
    std::filesystem::path tmp_ = dir_.path() / "tmp";
};

// A 'DT' model on the sum of two attributes: at or below 1 class 0 (default), then 1, 0, 1.
const Changes kThresholds = {{"model_type", "\"'DT'\""}, {"default_label", "0"}};

// Runs each table through the whole program and compares status and both streams exactly. In the
// first case the row 1,0 sums to 1 and gets class 0, and the row 2,1 sums to 3 and gets class 1,
// as an upper bound belongs to the interval below it. Fields are printed as they were written,
// spaces included, and quoted only where a comma demands it; blank lines are dropped.
TEST_F(PredictorProgram, InputsAndOptionsGiveExactOutput) {
    struct Case {
        Changes changes;
        std::string csv;
        std::vector<std::string> options;
        int status;
        std::string out;
        std::string err = "";
        bool checked = true;  // false: a mapping the context check refuses, rendered unchecked
    };
    const Changes labelled = with(kThresholds, {{"mapping", "{'no': 0, 'yes': 1}"}});
    const Changes preprocessed = with(labelled, {{"preprocess_required", "True"}});
    const std::vector<Case> cases = {
        {kThresholds, "a,b\n1,0\n\n 2 ,1\n\"(3)\",\"1,5\"\n", {}, 0,
         "a,b,Prediction\n1,0,0\n 2 ,1,1\n(3),\"1,5\",1\n"},
        {kThresholds, "1,0\n2,1\n", {"-headerless", "-json"}, 0, "1,0,0\n2,1,1\n"},
        {kThresholds, "a,b\nnan,1\n", {}, 1, "NaN value found. Aborting.\n"},
        {kThresholds, "a,b,T\n1,2,3\n", {}, 1,
         "We found 3 columns but expected 2 columns at line 2 of in.csv. Please check that the CSV contains no "
         "target column otherwise use -validate. Aborting.\n"},
        {kThresholds, "a,b,c,d\n\n1,2,3,4\n", {}, 1, "We found 4 columns but expected 2 columns at line 3 of in.csv.\n"},
        {kThresholds, "a,b\n\"1\n\",0\n3\n", {}, 1, "We found 1 columns but expected 2 columns at line 4 of in.csv.\n"},
        {preprocessed, "a,b,T\n1,0,no\n2\n", {"-validate"}, 1,
         "We found 1 columns but expected 3 columns at line 3 of in.csv.\n"},
        // A row longer than the header is read without the fields beyond it, as the compiler reads it.
        {kThresholds, "a,b\n1,2,3\n", {}, 0, "a,b,Prediction\n1,2,3,1\n",
         "Warning: 1 row of in.csv, on line 2, has more fields than the header (2): the fields after the first 2 "
         "are left out, as quvenor leaves them out. A field that holds a comma must be enclosed in double quotes, "
         "e.g. \"(19,39]\".\n"},
        {kThresholds, "a,b\n", {}, 1, "No data rows found. Aborting.\n"},
        {labelled, "a,b,T\n1,0,no\n2,1,maybe\n", {"-validate"}, 1,
         "The class label maybe at line 3 of in.csv does not exist in the class mapping. Aborting.\n"},
        {labelled, "a,b,T\n1,0,\n", {"-validate"}, 1, "Empty value encountered for a class label. Aborting.\n"},
        {labelled, "a,b,T\n1,0,no\n", {"-validate", "-json"}, 1, "Only 1 classes were found. Aborting.\n"},
        {with(kThresholds, {{"mapping", "{'no': 0, 'yes': 0.5}"}}), "a,b,T\n1,0,yes\n", {"-validate"}, 1,
         "The label yes is mapped to 0.5 but class labels must be mapped to integers. Aborting.\n", "", false},
        {kThresholds, "a,b,T\n1,0,-1\n", {"-validate"}, 1,
         "The label -1 is mapped to -1.0 but class labels must be mapped to non-negative integers. Aborting.\n"},
        {with(kThreeClassTrees, {{"mapping", "{'a': 0, 'c': 2}"}}), "a,b\n1,0\n", {}, 1,
         "a,b,Prediction\nLabel key does not exist\n", "", false},
        {with(kThresholds, {{"mapping", "{'no': 0, 'yes': 1}"}, {"preprocess_required", "True"},
                            {"target_column", "1"}, {"ignore_idxs", "[1]"}, {"important_idxs", "[0, 1]"}}),
         "a,T,b\n1,no,0\n", {"-validate"}, 1, "The target column 1 is among those columns being ignored.\n"},
        // Without its ignored column the header "sep=,,x" is no separator line either.
        {with(kThresholds, {{"preprocess_required", "True"}, {"target", "''"}, {"ignore_idxs", "[2]"},
                            {"ignore_cols", "['x']"}}),
         "sep=,,x\n1,0,9\n2,1,9\n", {"-trim"}, 0, "sep=,,Prediction\n1,0,0\n2,1,1\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun r = run(c.changes, c.csv, c.options, "", c.checked);
        EXPECT_EQ(r.status, c.status) << c.csv;
        EXPECT_EQ(r.out, c.out) << c.csv;
        EXPECT_EQ(r.err, c.err) << c.csv;
        EXPECT_TRUE(tmp_empty()) << c.csv;  // no scratch file stays, whichever way the run ended
    }
    // Without add_cleanfile_flag in its context the program refuses the option -cleanfile, with
    // status 2 where refused input gives 1.
    EXPECT_EQ(run(kThresholds, "1,0\n", {"-cleanfile"}).status, 2);
}

// Files that are no CSV text it may read end each kind of program, predicting and validating, with
// status 1, nothing on standard output and one line on standard error that names the cause as the
// compiler names it: for text that is not UTF-8 the decoder's text (as Python gives it for the whole
// file), the line and the iconv command. 16 MiB of rows before the flaw take the pooled way of the
// boosted trees' prediction (the other kinds and validation read such a file as a small one); a
// short row after them names its line.
TEST_F(PredictorProgram, AnInputItCannotReadEndsWithOneLineThatNamesTheCause) {
    // Root may open a file whatever its mode, so the noread files of mode 0 would show nothing
    // under root. The helper deals with this, and the test body goes on only when it returns
    // false.
    if (testing::ran_unprivileged()) return;
    const Changes yes_no = {{"mapping", "{'no': 0, 'yes': 1}"}};
    const std::map<std::string, Changes> kinds = {
        {"RF", yes_no}, {"DT", with(kThresholds, yes_no)}, {"NN", with(yes_no, {{"model_type", "\"'NN'\""}})}};
    // Each input for prediction (0) and for validation (1), written by Python: its name, its bytes.
    const std::string written = testing::python(R"PY(
import gzip, io, os, sys, zipfile
folder = sys.stdin.read()
def table(labelled, rows):
    return ('a,b,T\n' if labelled else 'a,b\n') + ''.join('1,%d%s\n' % (r % 2, ',' + ('no', 'yes')[r % 2] if labelled else '') for r in range(rows))
for labelled in (0, 1):
    big = table(labelled, (16 << 20) // (7 if labelled else 4) + 1)
    book = io.BytesIO()
    with zipfile.ZipFile(book, 'w') as z:
        z.writestr('[Content_Types].xml', '<Types/>')
        z.writestr('xl/workbook.xml', '<workbook/>')
    inputs = {'latin1': (table(labelled, 3) + '5,3\xe9' + (',no' if labelled else '') + '\n').encode('latin-1'),
              'utf16': table(labelled, 3).encode('utf-16'), 'gzip': gzip.compress(table(labelled, 3).encode()),
              'workbook': book.getvalue(), 'big_latin1': (big + '1,0\xe9\n').encode('latin-1'),
              'big_short': (big + '1\n').encode(), 'noread': table(labelled, 3).encode()}
    for name, data in inputs.items():
        with open('%s/%s%d.csv' % (folder, name, labelled), 'wb') as f:
            f.write(data)
    os.chmod('%s/noread%d.csv' % (folder, labelled), 0)
    os.makedirs('%s/folder%d.csv' % (folder, labelled))
    print(len(big.splitlines()) + 1, end=' ')
)PY",
                                                dir_.path().string());
    // The line of the short row after the 16 MiB, unlabelled and labelled.
    std::istringstream lines_written(written);
    std::string short_line[2];
    lines_written >> short_line[0] >> short_line[1];
    // The decoder's text for the whole file and the line of the flaw, as Python reads them.
    const auto undecodable = [&](const std::string& name, const char* from, const char* kind) {
        const std::string found = testing::python(
            "import sys\ndata = open(sys.stdin.read(), 'rb').read()\ntry:\n    data.decode('utf-8')\n"
            "except UnicodeDecodeError as e:\n    print('%s (%s' % (e, '" + name + "'), end='')\n"
            "    print(', line %d)' % (data[:e.start].count(b'\\n') + 1), end='')\n",
            dir_.file(name));
        const std::string converted = name.substr(0, name.size() - 4) + "-utf8.csv";
        return "Error: " + found + ". The file is " + kind + ": save it as UTF-8, e.g. iconv -f " + from + " -t utf-8 " +
               name + " > " + converted + "\n";
    };
    for (const auto& [kind, changes] : kinds) {
        const std::string program = Reporting().print_predictor(context(changes));
        for (const int labelled : {0, 1}) {
            const std::string n = std::to_string(labelled);
            const std::vector<std::string> options = labelled ? std::vector<std::string>{"-validate"} : std::vector<std::string>{};
            struct Case {
                std::string input, out, err;
            };
            // Faults of the file as a whole are told on standard error with nothing on standard
            // output. The short row of big_short is a fault of the table, so its message comes on
            // standard output as for small files, and the expected column count is 3 with the
            // label and 2 without. A folder gets the same words as a file that does not exist.
            const std::vector<Case> cases = {
                {"nofile.csv", "", "Error: File not found: nofile.csv\n"},
                {"folder" + n + ".csv", "", "Error: File not found: folder" + n + ".csv\n"},
                {"noread" + n + ".csv", "", "Error: noread" + n + ".csv cannot be read: Permission denied.\n"},
                {"latin1" + n + ".csv", "", undecodable("latin1" + n + ".csv", "latin1", "not UTF-8")},
                {"utf16" + n + ".csv", "", undecodable("utf16" + n + ".csv", "utf-16", "UTF-16, not UTF-8")},
                {"gzip" + n + ".csv", "",
                 "Error: The file gzip" + n + ".csv is compressed with gzip (it opens with the bytes 1f 8b), not a CSV "
                 "text: unpack it first, e.g. gunzip -c gzip" + n + ".csv > gzip" + n + "-unpacked.csv\n"},
                {"workbook" + n + ".csv", "",
                 "Error: The file workbook" + n + ".csv is a ZIP archive, such as an .xlsx or .ods workbook (it opens "
                 "with the bytes 50 4b 03 04), not a CSV text: open it in its spreadsheet program and save the sheet as "
                 "CSV UTF-8\n"},
                {"big_latin1" + n + ".csv", "", undecodable("big_latin1" + n + ".csv", "latin1", "not UTF-8")},
                {"big_short" + n + ".csv",
                 "We found 1 columns but expected " + std::string(labelled ? "3" : "2") + " columns at line " +
                     short_line[labelled] + " of big_short" + n + ".csv.\n",
                 ""},
            };
            for (const Case& c : cases) {
                if (c.input.starts_with("big") && kind != "RF") continue;
                const ProgramRun r = run_on(program, c.input, options);
                EXPECT_EQ(r.status, 1) << kind << " " << c.input;
                EXPECT_EQ(r.out, c.out) << kind << " " << c.input;
                EXPECT_EQ(r.err, c.err) << kind << " " << c.input;
                EXPECT_TRUE(tmp_empty()) << kind << " " << c.input;
            }
        }
    }
}

TEST_F(PredictorProgram, TargetInTheMiddleIgnoredColumnAndAttributeOrder) {
    // Input columns x, T, skip, y; the model reads y then x (important_idxs [2, 0] in the row
    // without its target) and classifies by the first attribute it reads: y below 2.5 is class 1.
    const Changes changes = {{"preprocess_required", "True"}, {"target_column", "1"}, {"ignore_idxs", "[2]"},
                             {"ignore_cols", "['skip']"}, {"important_idxs", "[2, 0]"},
                             {"mapping", "{'lo': 0, 'hi': 1}"}, {"n_boosters", "2"},
                             {"logits_dict", "'{0: array([0.0, 1.0, -1.0]), 1: array([0.0])}'"}};
    // Tree 0 serves class 0 and tree 1 class 1. For y = 1, below the split at 2.5, tree 0 gives
    // 1.0 against tree 1's 0.0, so the row is lo; for y = 5 it gives -1.0 and the row is hi. Both
    // match their labels, hence number_correct 2.
    const ProgramRun validated = run(changes, "x,T,skip,y\n9,lo,s,1\n0,hi,t,5\n", {"-validate", "-json"});
    EXPECT_EQ(validated.status, 0);
    EXPECT_NE(validated.out.find("\"number_correct\": 2"), std::string::npos) << validated.out;
    // For prediction the table comes without T, so the indexes 2 and 0 now count the file's own
    // columns. -trim drops what the model does not read and prints the rest in the model's order,
    // y before x.
    const ProgramRun predicted = run(changes, "x,skip,y\n9,s,1\n0,t,5\n", {"-trim"});
    EXPECT_EQ(predicted.out, "y,x,Prediction\n1,9,lo\n5,0,hi\n");
    EXPECT_TRUE(tmp_empty());
}

TEST_F(PredictorProgram, StubReadsACleanedTableAndLeavesIt) {
    const Changes stub = with(kThresholds, {{"add_cleanfile_flag", "True"}, {"header_str", "''"},
                                            {"mapping", "{'no': 0, 'yes': 1}"}});
    // A cleaned table has no header and holds class ids in place of labels, which the options tell
    // the program. The rows sum to 1, 3 and 5 and are predicted as 0, 1 and 0 against the ids 0, 1
    // and 1, so two of three are right.
    const ProgramRun r = run(stub, "1,0,0\n2,1,1\n5,0,1\n", {"-validate", "-headerless", "-cleanfile", "-json"});
    EXPECT_EQ(r.status, 0);
    // object_pairs_hook=list keeps the pairs in the order written, so the order of the keys is
    // tested and not just their presence.
    EXPECT_EQ(testing::python(
                  "import sys, json; d = json.loads(sys.stdin.read(), object_pairs_hook=list); print([k for k, v in d])",
                  r.out),
              "['instance_count', 'classifier_type', 'classes', 'number_correct', 'accuracy', "
              "'false_negative_instances', 'false_positive_instances', 'true_positive_instances', "
              "'true_negative_instances', 'false_negatives', 'false_positives', 'true_negatives', "
              "'true_positives', 'model_capacity', 'generalization_ratio', 'model_efficiency', "
              "'shannon_entropy_of_labels', 'classbalance', 'confusion_matrix', 'multiclass_stats']\n");
    // Two of the three labels are 1, so the best guess is also two of three. It is printed
    // rounded, 66.67, and the model's accuracy cut off, 66.66; their difference in floating point
    // is the improvement.
    EXPECT_NE(r.out.find("\"number_correct\": 2, \"accuracy\": {\"best_guess\": 66.67, \"improvement\": "
                         "-0.010000000000005116, \"model_accuracy\": 66.66}"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("in.csv")));
}

TEST_F(PredictorProgram, TextReportOfAMappedThreeClassModel) {
    // leaf_labels gives the classes of the intervals above 1, above 3 and above 5, here 1, 2 and
    // 0; sums up to 1 get the default class 0. The rows sum to 0, 2, 3, 3 and 6 and are predicted
    // low, middle-class, middle-class, middle-class and low. Only the fourth, labelled high, is
    // wrong.
    const Changes changes = with(kThresholds, {{"n_classes", "3"}, {"leaf_labels", "[1, 2, 0]"}, {"model_cap", "3"},
                                               {"mapping", "{'low': 0, 'middle-class': 1, 'high': 2}"}});
    const std::string csv = "a,b,T\n0,0,low\n1,1,middle-class\n2,1,middle-class\n3,0,high\n6,0,low\n";
    // The figures follow from that one error: 4 of 5 correct is 80%, and the best guess is 2 of 5.
    // For middle-class it is a false positive, so PPV and TS are 2/3, printed 66.67%, and F1 is
    // 4/5; for high it is a false negative, so TPR is 0.
    const ProgramRun r = run(changes, csv, {"-validate"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Classifier Type:                    Decision Tree\n"
              "System Type:                        3-way classifier\n"
              "\n"
              "Accuracy:\n"
              "    Best-guess accuracy:            40.00%\n"
              "    Model accuracy:                 80.00% (4/5 correct)\n"
              "    Improvement over best guess:    40.00% (of possible 60.0%)\n"
              "\n"
              "Model capacity (MEC):               3 bits\n"
              "Generalization ratio:               2.02 bits/bit\n"
              "\n"
              "Confusion Matrix:\n"
              "\n"
              "          Actual |             Predicted              \n"
              "    -----------------------------------------------------\n"
              "             low |           2            0            0\n"
              "    middle-class |           0            2            0\n"
              "            high |           0            1            0\n"
              "\n"
              "Accuracy by Class:\n"
              "\n"
              "          target | TP FP TN FN     TPR     TNR     PPV     NPV      F1      TS\n"
              "    ------------ | - - - - ------- ------- ------- ------- ------- -------\n"
              "             low | 2 0 3 0 100.00% 100.00% 100.00% 100.00% 100.00% 100.00%\n"
              "    middle-class | 2 1 2 0 100.00%  66.67%  66.67% 100.00%  80.00%  66.67%\n"
              "            high | 0 0 4 1   0.00% 100.00%   0.00%  80.00%   0.00%   0.00%\n");
    std::filesystem::create_directories(dir_.path() / "noscipy" / "scipy");
    // A package named scipy that fails on import; placed on PYTHONPATH it hides an installed
    // SciPy, so the test does not depend on what the machine has.
    dir_.write("noscipy/scipy/__init__.py", "raise ImportError('no scipy here')\n");
    const std::string no_scipy = dir_.file("noscipy");
    // Without SciPy the validation still succeeds: the text report opens with a note and stops
    // after the generalization ratio, and the JSON report keeps its confusion_matrix key with an
    // empty list.
    const ProgramRun without = run(changes, csv, {"-validate"}, no_scipy);
    EXPECT_EQ(without.status, 0);
    EXPECT_EQ(without.out.substr(0, without.out.find('\n')),
              "Note: If you install scipy (https://www.scipy.org) this predictor generates a confusion matrix. "
              "Try 'python3 -m pip install scipy'.");
    EXPECT_TRUE(without.out.ends_with("Generalization ratio:               2.02 bits/bit\n")) << without.out;
    const ProgramRun json = run(changes, csv, {"-validate", "-json"}, no_scipy);
    EXPECT_NE(json.out.find("\"confusion_matrix\": []"), std::string::npos);
    // Ctrl-C while SciPy or NumPy loads ends the program as Ctrl-C does, not as a library missing.
    for (const char* library : {"scipy", "numpy"}) {
        SCOPED_TRACE(library);
        const std::string folder = std::string("interrupted_") + library;
        std::filesystem::create_directories(dir_.path() / folder / library);
        // KeyboardInterrupt is no subclass of Exception, so a handler meant for a missing library
        // must not catch it. The run has to fail with that name in its error text and print
        // nothing, the note about SciPy included.
        dir_.write(folder + "/" + library + "/__init__.py", "raise KeyboardInterrupt\n");
        const ProgramRun interrupted = run(changes, csv, {"-validate"}, dir_.file(folder));
        EXPECT_NE(interrupted.status, 0);
        EXPECT_EQ(interrupted.out, "");
        EXPECT_NE(interrupted.err.find("KeyboardInterrupt"), std::string::npos) << interrupted.err;
    }
}

// Python that imports the written program as the module `p`.
std::string importing(const std::string& program, const std::string& body) {
    // Loads the file under the name p and not __main__, and enters it in sys.modules before it is
    // executed, so that whatever looks the module up by name, as pickle does for a function, finds
    // it. The body runs last and may use p, np, sys and the helper f, which fetches a member by
    // its name given as text.
    return "import importlib.util, sys\nimport numpy as np\n"
           "spec = importlib.util.spec_from_file_location('p', " + core::py::repr_str(program) + ")\n"
           "p = importlib.util.module_from_spec(spec)\nsys.modules['p'] = p\nspec.loader.exec_module(p)\n"
           "f = lambda name: getattr(p, name)\n" + body;
}

TEST_F(PredictorProgram, TreesServeClassesAndPoolAgreesWithSerial) {
    // Tree t serves class t mod 3; tree 4 alone decides when x0 < 0.5, tree 2 otherwise.
    const Changes changes = {
        {"n_classes", "3"}, {"n_boosters", "6"}, {"mapping", "{'a': 0, 'b': 1, 'c': 2}"},
        {"logits_dict", "'{0: array([0.0]), 1: array([0.0]), 2: array([0.0, 0.0, 3.0]), 3: array([0.0]), "
                        "4: array([0.0, 5.0, 0.0]), 5: array([0.25])}'"},
        {"yes_children_dict", "'{0: array([-1]), 1: array([-1]), 2: array([1, -1, -1]), 3: array([-1]), "
                              "4: array([1, -1, -1]), 5: array([-1])}'"},
        {"split_feats_dict", "'{0: array([0]), 1: array([0]), 2: array([1, 0, 0]), 3: array([0]), "
                             "4: array([0, 0, 0]), 5: array([0])}'"},
        {"split_vals_dict", "'{0: array([0.0]), 1: array([0.0]), 2: array([0.5, 0.0, 0.0]), 3: array([0.0]), "
                            "4: array([0.5, 0.0, 0.0]), 5: array([0.0])}'"}};
    // For the row [0, 0], x0 is below 0.5 and tree 4 gives class 1 its 5.0. For [0.5, 0.5] it is
    // not below, so class 1 gets 0 and class 2 gets 3.0 from tree 2 and 0.25 from tree 5. [1, 0]
    // leaves class 2 only the 0.25, still the largest. NaN is below nothing and takes the second
    // child, which gives class 2 again.
    const std::string program = dir_.write("a.py", render(changes) + "\n");
    // The wrapper around Pool notes each pool that is built. The list stays empty while the limits
    // are as rendered; with the limits at 4 rows and no minimum of work, three rows still build
    // none and four build one, so its length ends at 1.
    const std::string out = testing::python(importing(program, R"(
rows = np.array([[0.0, 0.0], [0.5, 0.5], [1.0, 0.0], [float('nan'), 1.0]])
classify = f('__classify')
pools = []
Pool = p.multiprocessing.Pool
p.multiprocessing.Pool = lambda *a, **k: pools.append(1) or Pool(*a, **k)
# A handful of rows is classified in this process; from POOL_MIN_ROWS rows and POOL_MIN_WORK rows
# times trees on, by the pool.
print(classify(rows, force_serial=True).tolist(), classify(rows).tolist(), pools)
p.POOL_MIN_ROWS, p.POOL_MIN_WORK = 4, 0
print(classify(rows[:3]).tolist(), classify(rows).tolist(), len(pools))
serial = classify(rows, return_probabilities=True, force_serial=True)
print(np.array_equal(serial, classify(rows, return_probabilities=True)), np.allclose(serial.sum(axis=1), 1.0))
print(p.predict([['0', '0'], ['1', '(0)']]).tolist(), p.predict([['0', '0']], remap=False).tolist())
print(p.predict([[0, 0]], return_probabilities=True)[0].tolist())
)"));
    EXPECT_EQ(out,
              "[1, 2, 2, 2] [1, 2, 2, 2] []\n"
              "[1, 2, 2] [1, 2, 2, 2] 1\n"
              "True True\n"
              "['b', 'c'] [1]\n"
              "['a', 'b', 'c']\n");
    const std::string dt = dir_.write("dt.py", render(kThresholds) + "\n");
    core::process::Options opts;
    opts.env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
    const auto r = core::process::run(
        {"/usr/bin/python3", "-c", importing(dt, "p.predict([[1, 2]], return_probabilities=True)\n")}, opts);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out,
              "return_probabilities is not a keyword argument for Quvenor's DT predictor. Please see the "
              "documentation.\n");
}

TEST_F(PredictorProgram, TreesWalkedTogetherGiveTheBitsOfOneTreeAtATime) {
    // Six classes of five rounds, trees of one leaf to eight levels; the rows hold the split values
    // themselves (in single precision), values between them, NaN, infinities and values past the
    // single-precision range. The reference walks one tree after another and adds its leaf values
    // to the class's sum in tree order. Leaf values of full double precision and of magnitudes far
    // apart give sums that change when the rounds are added in another order.
    const Value tables = core::json::parse(testing::python(R"(
import json, numpy as np
rs = np.random.RandomState(11)
trees = []
for t in range(30):
    depth = [0, 1, 8][t % 3] if t < 6 else rs.randint(1, 9)
    yes, feats, vals, leaves, queue = [], [], [], [], [0]
    while queue:
        level = queue.pop(0)
        node = len(yes)
        yes.append(-1); feats.append(0); vals.append(0.0); leaves.append(0.0)
        if level < depth and (level < 2 or rs.rand() < 0.8):
            feats[node] = int(rs.randint(0, 3))
            vals[node] = float(np.float32(rs.choice([0.5, -1.25, 2.0]) + rs.normal()))
            yes[node] = -2  # filled below: the children follow in breadth-first order
            queue += [level + 1, level + 1]
        else:
            leaves[node] = float(rs.choice([0.0, -0.0, 1.5, float(np.float32(rs.normal())), rs.normal() * 10.0 ** rs.randint(-9, 3)]))
    child = 1
    for node in range(len(yes)):
        if yes[node] == -2:
            yes[node] = child
            child += 2
    trees.append((vals, yes, feats, leaves))
text = lambda i: '{' + ', '.join('%d: array(%s)' % (t, repr(tree[i])) for t, tree in enumerate(trees)) + '}'
print(json.dumps([text(0), text(1), text(2), text(3)]))
)"));
    // 30 trees make five rounds of six classes. The script printed the split values, children,
    // features and leaves in that order as texts of Python dicts; repr_str quotes each once more
    // because the context holds them as texts.
    const Changes changes = {{"n_classes", "6"},
                             {"n_boosters", "30"},
                             {"target_column", "3"},
                             {"important_idxs", "[0, 1, 2]"},
                             {"n_attrs", "3"},
                             {"split_vals_dict", core::py::repr_str(tables[0].as_str())},
                             {"yes_children_dict", core::py::repr_str(tables[1].as_str())},
                             {"split_feats_dict", core::py::repr_str(tables[2].as_str())},
                             {"logits_dict", core::py::repr_str(tables[3].as_str())}};
    const std::string program = dir_.write("a.py", render(changes) + "\n");
    // The reference moves all rows through one tree at a time. ~below adds 0 or 1, which picks the
    // first or the second child, and a row on a leaf stays there, so nine steps cover trees of at
    // most eight levels. Comparing tobytes shows even another rounding or the sign of a zero. In
    // single precision 1e39 becomes infinity, and errstate silences NumPy's warning about it.
    const std::string out = testing::python(importing(program, R"(
rs = np.random.RandomState(12)
splits = np.concatenate(list(p.split_vals_dict.values())).astype(np.float32).astype(np.float64)
pool = np.concatenate([splits, splits + 1e-7, [np.nan, np.inf, -np.inf, 1e39, -1e39, 0.0, -0.0]])
rows = rs.choice(pool, size=(700, 3))
with np.errstate(over='ignore'):
    single = rows.astype(np.float32)
logits = np.zeros((rows.shape[0], 6))
for t in range(30):
    nodes = np.zeros(rows.shape[0], dtype=np.int64)
    for _ in range(9):
        branch = p.right_children_dict[t][nodes] != -1
        below = single[np.arange(rows.shape[0]), p.split_feats_dict[t][nodes]] < p.split_vals_dict[t][nodes].astype(np.float32)
        nodes = np.where(branch, p.right_children_dict[t][nodes] + ~below, nodes)
    logits[:, t % 6] += p.logits_dict[t][nodes]
expected = np.exp(logits) / np.sum(np.exp(logits), axis=1, keepdims=True)
classify = f('__classify')
print(f('__evaluate_trees')(rows).tobytes() == logits.tobytes(),
      classify(rows, return_probabilities=True, force_serial=True).tobytes() == expected.tobytes(),
      np.array_equal(classify(rows, force_serial=True), np.argmax(logits, axis=1)))
# Blocks of 16 rows: the pool's workers walk several shares each, in blocks of several sizes, on
# the arrays they keep from share to share.
p.stacked_trees['block_rows'] = 16
print(classify(rows, return_probabilities=True, force_serial=True).tobytes() == expected.tobytes())
p.POOL_MIN_ROWS, p.POOL_MIN_WORK = 0, 0
print(classify(rows, return_probabilities=True).tobytes() == expected.tobytes(),
      np.array_equal(classify(rows), np.argmax(logits, axis=1)))
)"));
    EXPECT_EQ(out, "True True True\nTrue\nTrue True\n");
}

TEST_F(PredictorProgram, ProjectionAndNetworkMatchNumpy) {
    const Changes pca = {{"model_type", "\"'NN'\""}, {"pcatrue", "True"}, {"whiten", "True"},
                         {"pca_mean", "[1.0, 2.0, 0.5]"},
                         {"pca_components", "[[0.6, 0.8, 0.0], [0.0, 0.0, 1.0]]"}, {"explained_variance", "[4.0, 0.25]"},
                         {"w_h", "[[1.0, -1.0], [0.5, 0.5]]"}, {"b_h", "[0.0, -1.0]"},
                         {"w_o", "[[1.0, -1.0]]"}, {"b_o", "[0.0]"}};
    const std::string program = dir_.write("a.py", render(pca) + "\n");
    // vt.T @ diag(s) @ u.T is the transpose of the components rebuilt from their decomposition, so
    // scores is the centred data projected on the components and divided by the root of each
    // variance. allclose leaves room for rounding here, while the classes are compared exactly.
    // The last row gives hidden values max(1 - 1, 0) and max(0.5 + 0.5 - 1, 0), both 0, so the
    // output is 0, which counts as class 1.
    const std::string out = testing::python(importing(program, R"(
X = np.random.RandomState(0).normal(size=(50, 3))
mean = np.array([1.0, 2.0, 0.5]); comps = np.array([[0.6, 0.8, 0.0], [0.0, 0.0, 1.0]]); var = np.array([4.0, 0.25])
u, s, vt = np.linalg.svd(comps, full_matrices=False)
scores = (X - mean) @ (vt.T @ np.diag(s) @ u.T) / np.sqrt(var)
print(np.allclose(f('__transform')(X), scores))
h = np.maximum(scores @ np.array([[1.0, -1.0], [0.5, 0.5]]).T + np.array([0.0, -1.0]), 0)
out = h @ np.array([[1.0, -1.0]]).T
print(np.array_equal(f('__classify')(f('__transform')(X)), (out.reshape(-1) >= 0).astype(int)))
print(f('__classify')(np.array([[1.0, 1.0]])).tolist())
)"));
    EXPECT_EQ(out, "True\nTrue\n[1]\n");
}

TEST_F(PredictorProgram, CodesValuesNewToTheMappingsAsTheStateDoes) {
    // Attribute a is coded by its training values, the class column T by its own rule; the rows
    // probe below, at, between and above the training values, the infinities and NaN.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // An unseen value of a gets the code of the largest training value not above it: 1.1e9 gets 0,
    // 1.3e9 gets 1 and 2e9 gets 2. Values below the first get 0, and NaN gets the last code. In T
    // a new value gets the next free code when it first appears, so 90000 becomes 2 and 60000
    // becomes 3.
    const std::string mappings = "[{1000000000.0: 0, 1200000000.0: 1, 1500000000.0: 2}, {70000.0: 0, 80000.0: 1}]";
    const std::vector<double> a = {5e8, 1e9, 1.1e9, 1.2e9, 1.3e9, 1.5e9, 2e9, -kInf, kInf, kNaN};
    const std::vector<double> t = {70000, 90000, 80000, 60000, 90000, 70000, 80000, 70000, 60000, 80000};
    model::Matrix table(static_cast<Eigen::Index>(a.size()), 3);
    for (std::size_t r = 0; r < a.size(); ++r) table.row(static_cast<Eigen::Index>(r)) << a[r], 7.0, t[r];
    core::List rows;
    // Copied before Normalize, which overwrites the table in place; the Python program needs the
    // raw values.
    for (Eigen::Index r = 0; r < table.rows(); ++r) rows.push_back(Value::list({table(r, 0), table(r, 1), table(r, 2)}));
    model::OKTModel state("st.okt");
    state.NormalizedColumns(Value::list({0, 2}), core::py::literal_eval(mappings));
    state.Normalize(table);
    std::string coded;
    for (Eigen::Index c = 0; c < 3; ++c) {
        core::List column(table.col(c).begin(), table.col(c).end());
        coded += core::py::repr(Value(std::move(column))) + "\n";
    }
    EXPECT_EQ(coded,
              "[0.0, 0.0, 0.0, 1.0, 1.0, 2.0, 2.0, 0.0, 2.0, 2.0]\n"
              "[7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0, 7.0]\n"
              "[0.0, 2.0, 1.0, 3.0, 2.0, 0.0, 1.0, 0.0, 3.0, 1.0]\n");
    // Only the class column's mapping grows, by the two values new to it; that of a stays as it
    // was given.
    EXPECT_EQ(core::py::repr(state.mappings),
              "[{1000000000.0: 0, 1200000000.0: 1, 1500000000.0: 2}, {70000.0: 0, 80000.0: 1, 90000.0: 2, 60000.0: 3}]");
    const Changes changes = {{"model_type", "\"'NN'\""}, {"list_of_cols_to_normalize", "[0, 2]"},
                             {"column_mappings", mappings}};
    const std::string program = dir_.write("a.py", render(changes) + "\n");
    // source_str spells the infinities and NaN so that Python can load them. The rows are passed
    // as copies, so the second call starts from raw values again; there the class column is
    // absent, and a must get the same codes. The mappings printed in between have to equal those
    // the state ended with.
    const std::string out = testing::python(importing(program, "rows = np.array(" + source_str(Value(rows)) + R"()
labelled = f('__normalize')(rows.copy(), True)
for column in labelled.T:
    print(column.tolist())
print(p.column_mappings)
print(f('__normalize')(rows[:, :2].copy())[:, 0].tolist() == labelled[:, 0].tolist())
)"));
    EXPECT_EQ(out, coded + core::py::repr(state.mappings) + "\nTrue\n");
}

TEST_F(PredictorProgram, HostileLabelsAndTextsStayData) {
    // Each value is wrapped twice: the helper turns the raw text into source for the program, and
    // repr_str turns that source into a text for the context literal. The texts hold quotes of
    // both kinds, backslashes, a line feed before import os and """, which would break out of
    // their literals or comments if pasted in raw. The labels in the output come back exactly as
    // given.
    const Changes changes = with(
        kThresholds,
        {{"mapping", core::py::repr_str(mapping_literal("{\"it's\": 0, 'back\\\\slash': 1}"))},
         {"target", core::py::repr_str(text_literal("col \"T\" it's"))},
         {"header_str", core::py::repr_str(comment_lines({"quvenor a.csv -o x\nimport os", "second"}))},
         {"system_meter_str", core::py::repr_str(docstring_block("a \"\"\" b \\ c\\"))}});
    const ProgramRun r = run(changes, "a,b\n1,0\n2,1\n", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a,b,Prediction\n1,0,it's\n2,1,back\\slash\n");
}

TEST_F(PredictorProgram, WritesFieldsAsPythonsCsvWriterQuotesThem) {
    const std::string program = dir_.write("a.py", render({}) + "\n");
    // csv.writer ends each record with a carriage return and a line feed, which __csv_line leaves
    // out, so they are added before comparing. The rows cover commas, quotes, both line-end
    // characters, outer spaces, an empty field and a record without fields.
    EXPECT_EQ(testing::python(importing(program, R"(
import csv, io
rows = [['plain', ''], ['a,b', 'say "hi"', 'two\nlines', 'cr\rhere', ' blank '], ['"', ',', '\r\n'], [], ['x']]
for row in rows:
    out = io.StringIO()
    csv.writer(out).writerow(row)
    print(f('__csv_line')(row) + '\r\n' == out.getvalue(), end=' ')
)")),
              "True True True True True ");
}

TEST_F(PredictorProgram, EndsQuietlyWhenItsReaderStopsEarly) {
    // Standard output is a pipe that nobody reads, buffered or not: predictions, both reports and
    // a message on bad input end with status 1, nothing on standard error and no scratch file left.
    const std::string program = dir_.write("a.py", render(kThresholds) + "\n");
    std::string labelled = "a,b,T\n", unlabelled = "a,b\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string row = std::to_string(i % 7) + "," + std::to_string(i % 3);
        labelled += row + (i % 2 ? ",yes\n" : ",no\n");
        unlabelled += row + "\n";
    }
    // dir_.write returns the path of the file it wrote, which goes into the script as a quoted
    // text. The script closes the read end before it starts the program, so the first write that
    // reaches the pipe fails. The last argument list gives labelled rows without -validate, which
    // ends in the message about a column too many.
    const std::string script = "labelled, unlabelled, program, tmp = " + core::py::repr_str(dir_.write("l.csv", labelled)) +
                               ", " + core::py::repr_str(dir_.write("u.csv", unlabelled)) + ", " +
                               core::py::repr_str(program) + ", " + core::py::repr_str(tmp_.string()) + R"(
import os, subprocess, sys
os.makedirs(tmp)
for args in [[unlabelled], [labelled, '-validate'], [labelled, '-validate', '-json'], [labelled]]:
    for unbuffered in [False, True]:
        r, w = os.pipe()
        os.close(r)
        env = {'PATH': '/usr/bin:/bin', 'TMPDIR': tmp}
        if unbuffered:
            env['PYTHONUNBUFFERED'] = '1'
        done = subprocess.run([sys.executable, program] + args, stdout=w, stderr=subprocess.PIPE, env=env)
        os.close(w)
        print(done.returncode, repr(done.stderr.decode()), os.listdir(tmp))
)";
    std::string quiet;
    for (int k = 0; k < 8; ++k) quiet += "1 '' []\n";
    EXPECT_EQ(testing::python(script), quiet);
}

// The program with every block of input read by the csv module and cleaned field by field (the
// reference), and with blocks of a few lines, so that plain and other blocks alternate.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // A text that is no longer in the program has to fail the test: the variant would otherwise
    // equal the original, and comparing the two would prove nothing. The search text is matched to
    // the letter, indentation included, so a change of such a line in the template has to be
    // repeated here.
    if (at == std::string::npos) {
        ADD_FAILURE() << "the program holds no " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

// The condition admits a block to the bulk way when it has no quote, no NUL and no line that
// reaches the limit; with False in its place each block takes the csv module's way.
std::string field_by_field(const std::string& program) {
    return replaced(program, "        if '\"' not in text and '\\0' not in text and max(map(len, lines)) < limit:\n",
                    "        if False:\n");
}

// A block of 24 bytes ends after a few short rows, so even the small tables of these tests are
// split.
std::string small_blocks(const std::string& program) { return replaced(program, "BLOCK_BYTES = 1 << 20\n", "BLOCK_BYTES = 24\n"); }

const std::vector<std::string> kYesNo = {"yes", "no"};

// Rows of three fields drawn from many spellings of numbers, texts, quoted and empty fields, the
// last field a label drawn from `labels`; without labels it is left out.
std::string mixed_table(std::size_t rows, const std::vector<std::string>& labels, unsigned seed) {
    // Spellings around the edge between numbers and words: signs, leading zeros, bare points,
    // exponents that overflow or underflow, infinities, underscores, hexadecimal, broken numbers,
    // quoted fields and UTF-8 letters. nan is left out, since the program aborts on it and the
    // rest of the table would not count.
    static const std::vector<std::string> kFields = {
        "0.5", "-12.25", "3", "+5", "-0", "-0.0", "007", "1e3", "2.5E-2", "1.", ".5", "1e400", "-1e-400",
        "123456789012345678901234567890", " 7 ", "", "red", "\"1,5\"", "(3)", "inf", "-Infinity", "1_0", "0x10",
        "e5", "1e", "--1", "\"say \"\"hi\"\"\"", "1.5.2", "+", "\xc3\xa9t\xc3\xa9"};
    // The seed fixes the table. Changing how many numbers are drawn, or in which order, changes
    // the tables, and the outputs recorded for them in whole_input.json would no longer fit.
    std::mt19937 gen(seed);
    const bool labelled = !labels.empty();
    std::string csv = labelled ? "a,b,T\n" : "a,b\n";
    for (std::size_t r = 0; r < rows; ++r) {
        // About two rows in three are plain, with fields such as -357.7: a whole part from -1000
        // to 999 and one or two digits after the point. In the others each field is drawn from
        // kFields and may be empty.
        const bool plain = gen() % 3 != 0;  // most rows hold plain numbers only
        for (int c = 0; c < 2; ++c) {
            if (c > 0) csv += ',';
            csv += plain ? std::to_string(static_cast<int>(gen() % 2000) - 1000) + "." + std::to_string(gen() % 100)
                         : kFields[gen() % kFields.size()];
        }
        if (labelled) csv += "," + labels[gen() % labels.size()];
        csv += '\n';
    }
    return csv;
}

TEST_F(PredictorProgram, BulkReadingGivesTheOutputOfFieldByFieldReading) {
    const Changes trees = {};
    const Changes thresholds = with(kThresholds, {{"mapping", "{'no': 0, 'yes': 1}"}, {"preprocess_required", "True"}});
    const Changes middle = {{"preprocess_required", "True"}, {"target_column", "1"}, {"ignore_idxs", "[2]"},
                            {"ignore_cols", "['skip']"}, {"important_idxs", "[2, 0]"},
                            {"mapping", "{'lo': 0, 'hi': 1}"}, {"n_boosters", "2"},
                            {"logits_dict", "'{0: array([0.0, 1.0, -1.0]), 1: array([0.0])}'"}};
    struct Case {
        const Changes& changes;
        std::string csv;
        std::vector<std::string> options;
    };
    const std::vector<std::string> validate = {"-validate", "-json"};
    // The tables go by what the two ways could treat differently: signs of zero, numbers out of
    // range, infinities, spaces, quotes, empty fields, both line endings and a last line without
    // one. Where a table holds two troubles, an unknown label and a NaN for instance, both orders
    // appear, so that the ways have to agree on which one is met first.
    const std::vector<Case> cases = {
        {trees, "a,b\n1,2\n0.5,-3\n1e3,2.5E-2\n", {}},
        {trees, "a,b\n+1,-0\n-0.0,+.5\n1.,007\n1e400,-1e-400\n123456789012345678901234567890,-00\n", {}},
        {trees, "a,b\ninf,-Infinity\nINF,1\n+inf,-INFINITY\n", {}},
        {trees, "a,b\n1,2\nnan,1\n", {}},
        {trees, "a,b\n1,2\n1,2,3\n-NaN,1\n", {}},
        {trees, "a,b\n1,2\n-NaN,1\n1,2,3\n", {}},
        {trees, "a,b\n 7 ,1\n1, 2\n\t3,4\n", {}},
        {trees, "a,b\n\"1,5\",2\n\"(3)\",\"4\"\n\"x\ny\",1\n2,3\n", {}},
        {trees, "a,b\n,1\n2,\n,\n", {}},
        {trees, "a,b\n,1\n2.5,\n3,1e3\n", {}},
        {trees, "a,b\n,1\n-0,\n2.5,3\n", {}},
        {trees, "a,b\nred,1\nblue,(2)\n1_000,0x10\n\xc3\xa9t\xc3\xa9,e5\n", {}},
        {trees, "a,b\r\n1,2\r\n3,4\r\n", {}},
        {trees, "a,b\n1,2\n3,4", {}},
        {trees, "1,2\n3,4\n", {"-headerless"}},
        {trees, "a,b\n\n1,2\n\n3,4\n\n", {}},
        {trees, "a,b\n1,2\n1,2,3,4\n", {}},
        {trees, "a,b,T\n1,2,0\n3,4,1\n5,6,1\n", validate},
        {trees, "a,b,T\n1,2,yes\n3,4,no\n5,6,maybe\n7,8,no\n", validate},
        {trees, mixed_table(300, {}, 1), {}},
        {trees, mixed_table(300, kYesNo, 2), validate},
        {thresholds, "a,b\n1,2\n-3.5,0\n\"2\",1\n", {}},
        {thresholds, "a,b,T\n1,2,yes\n3,4,no\n-1,1e2,yes\n", validate},
        {thresholds, "a,b,T\n,2,yes\n3,,no\n,1e2,yes\n", validate},
        {thresholds, "a,b,T\n1,2,yes\n3,4,no\n5,6,maybe\n1,nan,no\n", validate},
        {thresholds, "a,b,T\n1,2,yes\n3,4,no\n1,nan,no\n5,6,maybe\n", validate},
        {thresholds, "a,b,T\n1,2\n3,4,no\n", validate},
        {thresholds, mixed_table(300, {}, 3), {"-trim"}},
        {thresholds, mixed_table(300, kYesNo, 4), {"-validate"}},
        {middle, "x,skip,y\n9,s,1\n0,t,5\n1.5,,2.5\n", {"-trim"}},
        {middle, "x,skip,y\n9,s,1\n0,t,5\n1.5,,2.5\n", {}},
        {middle, "x,T,skip,y\n9,lo,s,1\n0,hi,t,5\n0,hi,,-0\n", validate},
    };
    // Three runs on the same table: the csv module's way as reference, the rendered program, whose
    // block of 1 MiB takes these tables whole, and the variant with tiny blocks. Status and
    // standard output are compared; standard error is not.
    for (const Case& c : cases) {
        const std::string program = Reporting().print_predictor(context(c.changes));
        const ProgramRun reference = run_program(field_by_field(program), c.csv, c.options);
        const ProgramRun bulk = run_program(program, c.csv, c.options);
        EXPECT_EQ(bulk.status, reference.status) << c.csv;
        EXPECT_EQ(bulk.out, reference.out) << c.csv;
        const ProgramRun blocks = run_program(small_blocks(program), c.csv, c.options);
        EXPECT_EQ(blocks.status, reference.status) << c.csv;
        EXPECT_EQ(blocks.out, reference.out) << c.csv;
    }
}

TEST_F(PredictorProgram, BulkCleaningReturnsTheNumbersOfItsCleanedTable) {
    // Bit for bit (zeros' signs included): the numbers __clean returns in bulk, those of the
    // field-by-field reference, and numpy.loadtxt of the cleaned table each of them wrote.
    const std::string program = Reporting().print_predictor(context({}));
    const std::string bulk = dir_.write("bulk.py", program + "\n");
    const std::string blocks = dir_.write("blocks.py", small_blocks(program) + "\n");
    const std::string reference = dir_.write("reference.py", field_by_field(program) + "\n");
    std::string tables = "[";
    for (const auto& [csv, labelled] : std::vector<std::pair<std::string, bool>>{
             {mixed_table(400, {}, 5), false}, {mixed_table(400, kYesNo, 6), true},
             {"a,b\n-0,-0.0\n+0,-00\n1e-400,-1e-400\n", false}, {"a,b,T\n-0,1,1\n2,-0e0,0\n", true}})
        tables += "(" + core::py::repr_str(csv) + ", " + (labelled ? "True" : "False") + "), ";
    // Each variant cleans the same file in turn, and the numbers it yields are held against what
    // numpy.loadtxt reads from the cleaned file. tobytes tells -0.0 from 0.0, which == on arrays
    // would not. A SystemExit leaves table as None and skips that check. results[2] is the
    // field-by-field reference; the third value printed says that it gave no message.
    const std::string out = testing::python(
        "import importlib.util, io, contextlib, sys\nimport numpy as np\n"
        "def load(name, path):\n"
        "    spec = importlib.util.spec_from_file_location(name, path)\n"
        "    m = importlib.util.module_from_spec(spec); sys.modules[name] = m; spec.loader.exec_module(m)\n"
        "    return getattr(m, '__clean')\n"
        "programs = [load('bulk', " + core::py::repr_str(bulk) + "), load('blocks', " + core::py::repr_str(blocks) +
            "), load('reference', " + core::py::repr_str(reference) + ")]\n"
        "folder = " + core::py::repr_str(dir_.path().string()) + "\n"
        "for k, (csv, labelled) in enumerate(" + tables + "]):\n"
        "    with open(folder + '/in.csv', 'w') as f: f.write(csv)\n"
        "    results = []\n"
        "    for clean in programs:\n"
        "        said = io.StringIO()\n"
        "        with contextlib.redirect_stdout(said):\n"
        "            try:\n"
        "                blocks = list(clean(folder + '/in.csv', folder + '/out.csv', False, not labelled, True))\n"
        "                table = np.concatenate(blocks) if blocks else None\n"
        "            except SystemExit:\n"
        "                table = None\n"
        "        written = np.loadtxt(folder + '/out.csv', delimiter=',', ndmin=2)\n"
        "        if table is not None and table.tobytes() != written.tobytes(): print(k, 'table and file differ')\n"
        "        results.append((said.getvalue(), written.shape, written.tobytes()))\n"
        "    print(k, results[0] == results[2], results[1] == results[2], results[2][0] == '', results[2][1])\n");
    // The unlabelled mixed table holds one row of only empty fields, which is blank.
    EXPECT_EQ(out, "0 True True True (399, 2)\n1 True True True (400, 3)\n2 True True True (3, 2)\n3 True True True (2, 3)\n");
}

// The program with blocks of a few rows, so that the blocks of classification meet mid-file; with
// `pooled`, the trees are walked by the worker pool from the first row on.
std::string small_row_blocks(const std::string& program, bool pooled) {
    // small_blocks is applied here, so callers pass the program as rendered; a second replacement
    // of BLOCK_BYTES would find nothing and fail the test.
    std::string text = replaced(small_blocks(program), "BLOCK_ROWS = 65536\n", "BLOCK_ROWS = 3\n");
    if (pooled) {
        // Both limits are lowered, because classification goes to the pool only when the number of
        // rows and the number of rows times trees have both reached theirs.
        text = replaced(text, "POOL_MIN_ROWS = 65536\n", "POOL_MIN_ROWS = 2\n");
        text = replaced(text, "POOL_MIN_WORK = 5000000\n", "POOL_MIN_WORK = 0\n");
    }
    return text;
}

// Rows of a cleaned table: two attributes and a class id below `classes`.
std::string cleaned_table(std::size_t rows, unsigned classes, unsigned seed) {
    // Rows such as -57.3,120e-2,1: no header, no labels and two spellings of numbers, the second
    // attribute running from -3.00 to 5.99.
    std::mt19937 gen(seed);
    std::string csv;
    for (std::size_t r = 0; r < rows; ++r)
        csv += std::to_string(static_cast<int>(gen() % 900) - 300) + "." + std::to_string(gen() % 10) + "," +
               std::to_string(static_cast<int>(gen() % 900) - 300) + "e-2," + std::to_string(gen() % classes) + "\n";
    return csv;
}

TEST_F(PredictorProgram, BlocksOfRowsGiveTheOutputOfTheWholeInputAtOnce) {
    // The outputs in tests/fixtures/predictor/whole_input.json are those of the program that read,
    // classified and printed the whole input at once.
    const Changes yes_no = {{"mapping", "{'no': 0, 'yes': 1}"}};
    const Changes abc = {{"mapping", "{'a': 0, 'b': 1, 'c': 2}"}, {"n_classes", "3"}};
    const Changes network = {{"model_type", "\"'NN'\""}, {"w_h", "[[0.3, -1.1], [0.7, 0.2], [-0.4, 0.9]]"},
                             {"b_h", "[0.1, -0.2, 0.05]"}, {"w_o", "[[1.0, -1.3, 0.6]]"}, {"b_o", "[0.01]"}};
    // A name that ends in 3 marks a model of three classes; the choice of labels and of class ids
    // below goes by it, and names that start with trees get a pooled run as well.
    const std::map<std::string, Changes> models = {
        {"trees", yes_no},
        {"thresholds", with(kThresholds, yes_no)},
        {"network", with(network, yes_no)},
        {"normalised", with(yes_no, {{"list_of_cols_to_normalize", "[1]"}, {"column_mappings", "[{1.0: 0, 2.5: 1}]"}})},
        {"projection", with(with(network, yes_no), {{"pcatrue", "True"}, {"whiten", "True"}, {"pca_mean", "[1.0, 2.0]"},
                                                     {"pca_components", "[[0.6, 0.8], [0.8, -0.6]]"},
                                                     {"explained_variance", "[4.0, 0.25]"},
                                                     {"w_h", "[[1.0, -1.0], [0.5, 0.5]]"}, {"b_h", "[0.0, -1.0]"},
                                                     {"w_o", "[[1.0, -1.0]]"}, {"b_o", "[0.0]"}})},
        {"preprocessed", with(yes_no, {{"preprocess_required", "True"}})},
        {"trees3", with(kThreeClassTrees, abc)},
        {"thresholds3", with(kThresholds, abc)},
        {"network3", with(abc, {{"model_type", "\"'NN'\""}, {"w_h", "[[1.0, 0.0], [0.0, 1.0]]"}, {"b_h", "[0.0, 0.5]"},
                                {"w_o", "[[1.0, -1.0], [0.5, 0.5], [2.0, 0.0]]"}, {"b_o", "[0.0, 0.0, 0.0]"},
                                {"n_output_logits", "3"}})},
    };
    struct Case {
        std::string name, model, csv;
        std::vector<std::string> options;
    };
    std::vector<Case> cases;
    // Each table takes the next seed, in the sorted order of the map: network gets 11 to 14,
    // network3 gets 15 to 18. A model added or renamed in the middle shifts the seeds of those
    // after it, and their recorded outputs would no longer fit.
    unsigned seed = 10;
    for (const auto& [name, changes] : models) {
        const std::vector<std::string> labels = name.ends_with('3') ? std::vector<std::string>{"a", "b", "c"} : kYesNo;
        cases.push_back({name + " predicted", name, mixed_table(40, {}, ++seed), {}});
        cases.push_back({name + " headerless", name, mixed_table(40, {}, ++seed), {"-headerless"}});
        cases.push_back({name + " json", name, mixed_table(40, labels, ++seed), {"-validate", "-json"}});
        cases.push_back({name + " text", name, mixed_table(40, labels, ++seed), {"-validate"}});
    }
    // Replaces one line of the table, counted from the header as 0, by skipping that many line
    // feeds. The table has to have more lines than that: a failed find gives npos, and npos + 1 is
    // 0, which would start again at the header.
    const auto with_row = [](std::string csv, std::size_t at, const std::string& row) {
        std::size_t start = 0;
        for (std::size_t line = 0; line < at; ++line) start = csv.find('\n', start) + 1;
        return csv.replace(start, csv.find('\n', start) - start, row);
    };
    // The trouble comes some thirty lines in, so that many blocks of three rows lie before it.
    // What the program prints for them has to agree with the recorded output too.
    cases.push_back({"late NaN", "trees", with_row(mixed_table(40, {}, 1), 33, "1,nan"), {}});
    cases.push_back({"late long row", "trees", with_row(mixed_table(40, {}, 2), 35, "1,2,3"), {}});
    cases.push_back({"late short row", "trees", with_row(mixed_table(40, {}, 2), 35, "1"), {}});
    cases.push_back({"late unknown label", "trees", with_row(mixed_table(40, kYesNo, 3), 31, "1,2,maybe"), {"-validate"}});
    cases.push_back({"late missing label key", "trees3", mixed_table(40, {}, 4), {}});
    cases.push_back({"one row", "network", "a,b\n1,2\n", {}});
    cases.push_back({"blank lines", "network", "a,b\n\n1,2\n\n3,4\n\n5,6\n7,8\n\n", {}});
    cases.push_back({"no rows", "trees", "a,b\n", {}});
    const std::vector<std::string> stub = {"-validate", "-headerless", "-cleanfile", "-json"};
    for (const std::string name : {"trees", "thresholds", "network", "normalised", "projection", "trees3", "network3"})
        cases.push_back({name + " stub", name, cleaned_table(40, name.ends_with('3') ? 3 : 2, ++seed), stub});
    const Value expected = core::json::parse(
        core::files::read_file(quvenor::testing::fixtures_dir() + "/predictor/whole_input.json"));
    for (const Case& c : cases) {
        Changes changes = models.at(c.model);
        const bool refused = c.name == "late missing label key";  // a mapping the context check refuses
        if (refused) changes["mapping"] = "{'a': 0, 'c': 2}";
        if (c.name.ends_with("stub")) changes = with(changes, {{"add_cleanfile_flag", "True"}, {"header_str", "''"}});
        const std::string program = refused ? Reporting().print_predictor_template(context(changes))
                                            : Reporting().print_predictor(context(changes));
        const Value& want = expected[Value(c.name)];
        // The tree models run a second time with the worker pool; for the other models both turns
        // run the same program.
        for (const bool pooled : {false, c.model.starts_with("trees")}) {
            const ProgramRun r = run_program(small_row_blocks(program, pooled), c.csv, c.options);
            EXPECT_EQ(r.status, want[Value("status")].as_int()) << c.name;
            EXPECT_EQ(r.out, want[Value("out")].as_str()) << c.name;
            EXPECT_TRUE(tmp_empty()) << c.name;
        }
    }
}

// The program with blocks of a few lines whose unlabelled input of any size is cleaned by the
// pool's workers; slots of three blocks' bytes, so that some blocks and their cleaning go through
// the slots and others, too long for them, through the pool's pipes.
std::string pooled_cleaning(const std::string& program) {
    return replaced(program, "POOL_MIN_BYTES = 16 << 20\n", "POOL_MIN_BYTES = 0\n");
}

TEST_F(PredictorProgram, CleaningInThePoolGivesTheOutputOfOneProcess) {
    // Words, empty fields, blank lines and rows of empty fields, blocks that need the csv module,
    // and a bad row, a NaN or a blank label many blocks in: the output and the status of the
    // program that cleans in one process. The trees split on the second attribute at -50.5, which
    // most rows from the 50th on fall on either side of in turn.
    const Changes trees = {{"mapping", "{'no': 0, 'yes': 1}"},
                           {"split_feats_dict", "'{0: array([1, 0, 0]), 1: array([0])}'"},
                           {"split_vals_dict", "'{0: array([-50.5, 0.0, 0.0]), 1: array([0.0])}'"},
                           {"logits_dict", "'{0: array([0.0, 1.0, -1.0]), 1: array([0.0])}'"}};
    const Changes middle = {{"preprocess_required", "True"}, {"target_column", "1"}, {"ignore_idxs", "[2]"},
                            {"ignore_cols", "['skip']"}, {"important_idxs", "[2, 0]"},
                            {"mapping", "{'lo': 0, 'hi': 1}"}, {"n_boosters", "2"},
                            {"logits_dict", "'{0: array([0.0, 1.0, -1.0]), 1: array([0.0])}'"}};
    const Changes normalised = with(trees, {{"list_of_cols_to_normalize", "[1]"},
                                            {"column_mappings", "[{1.0: 0, 2.5: 1}]"}});
    // Lines are counted as they stand in the file, so in words the blank lines and the rows of
    // empty fields count too.
    const auto with_row = [](std::string csv, std::size_t at, const std::string& row) {
        std::size_t start = 0;
        for (std::size_t line = 0; line < at; ++line) start = csv.find('\n', start) + 1;
        return csv.replace(start, csv.find('\n', start) - start, row);
    };
    // Row 1 is 1.5,-1, row 3 is 3.5,blue, row 5 is red,-5 and row 7 has an empty first field. Rows
    // whose number 13 divides are followed by a blank line and a row of empty fields. Rows 0, 77
    // and 154, divisible by 7 and 11, are empty in both fields and count as blank, so 197 of the
    // 200 remain after cleaning.
    std::string words = "a,b\n";
    for (int r = 0; r < 200; ++r)
        words += (r % 7 == 0 ? "" : r % 5 == 0 ? "red" : std::to_string(r) + ".5") + "," +
                 (r % 11 == 0 ? "" : r % 3 == 0 ? "blue" : "-" + std::to_string(r)) + (r % 13 == 0 ? "\n\n,\n" : "\n");
    // The same rows under a header that names the model's columns in another order, beside a
    // column it does not read: the workers read them by name.
    const Changes named = with(trees, {{"column_names", "['a', 'b', 'T']"}});
    const auto by_name = [](const std::string& csv) {
        std::string out = "b,z,a\n";
        std::istringstream lines(csv.substr(csv.find('\n') + 1));
        int r = 0;
        for (std::string line; std::getline(lines, line); ++r) {
            const auto comma = line.find(',');
            // Swaps a and b around the new column z: 1.5,-1, the fourth line after the header,
            // becomes -1,z3,1.5. A row of empty fields stays empty, z included, because a value in
            // z would keep it from being a row of empty fields. Splitting at the first comma is
            // enough, as words has no quoted fields.
            out += line.empty() ? "\n" : line == "," ? ",,\n" : line.substr(comma + 1) + ",z" + std::to_string(r) + "," + line.substr(0, comma) + "\n";
        }
        return out;
    };
    const std::string moved = by_name(words);
    const Changes unmapped = with(trees, {{"mapping", "{'no': 0}"}});  // a mapping the context check refuses
    const Changes three = with(kThreeClassTrees, {{"mapping", "{'a': 0, 'b': 1, 'c': 2}"}});
    struct Case {
        // Held as a reference, so that the loop below can recognise unmapped by its address and
        // render it without the context check.
        const Changes& changes;
        std::string csv;
        std::vector<std::string> options;
    };
    // The changed rows stand well inside the tables, with blocks before and after them: long rows,
    // a NaN, a quoted comma, a byte that is no UTF-8, a blank label. The named cases do the same
    // under the moved header, with a row that is too short, one that has a value only in the
    // unread column z and one whose quoted comma is in z.
    const std::vector<Case> cases = {
        {trees, words, {}},
        {trees, with_row(words, 60, "gr\xc3\xbcn,1"), {}},
        {trees, with_row(words, 90, "\xff,1"), {}},
        {unmapped, words, {}},
        {three, words, {}},
        {trees, words.substr(4), {"-headerless"}},
        {trees, mixed_table(300, {}, 21), {}},
        {trees, with_row(words, 150, "1,2,3"), {}},
        {trees, with_row(words, 160, "1,2,3,4"), {}},
        {trees, with_row(words, 170, "nan,1"), {}},
        {trees, with_row(words, 120, "\"1,5\",2"), {}},
        {trees, mixed_table(300, kYesNo, 22), {"-validate", "-json"}},
        {trees, with_row(mixed_table(300, kYesNo, 23), 250, "1,2,"), {"-validate"}},
        {normalised, words, {}},
        {middle, "x,skip,y\n" + words.substr(4), {}},
        {middle, "x,skip,y\n" + words.substr(4), {"-trim"}},
        {named, moved, {}},
        {named, with_row(moved, 150, "1,2"), {}},
        {named, with_row(moved, 160, "1,2,3,4"), {}},
        {named, with_row(moved, 170, ",z,"), {}},
        {named, with_row(moved, 180, "1,\"z,1\",2"), {}},
    };
    for (const Case& c : cases) {
        const std::string rendered = &c.changes == &unmapped ? Reporting().print_predictor_template(context(c.changes))
                                                             : Reporting().print_predictor(context(c.changes));
        const std::string program = small_blocks(rendered);
        const ProgramRun reference = run_program(program, c.csv, c.options);
        const ProgramRun pooled = run_program(pooled_cleaning(program), c.csv, c.options);
        EXPECT_EQ(pooled.status, reference.status) << c.csv;
        EXPECT_EQ(pooled.out, reference.out) << c.csv;
        EXPECT_TRUE(tmp_empty()) << c.csv;
        // The trees walked by the same pool, from the first row on.
        const std::string walking = small_row_blocks(rendered, true);
        const ProgramRun walked = run_program(pooled_cleaning(walking), c.csv, c.options);
        EXPECT_EQ(walked.status, reference.status) << c.csv;
        EXPECT_EQ(walked.out, reference.out) << c.csv;
    }
    // The cleaned table __clean writes and the numbers it gives, byte for byte, and the pool's
    // workers did the cleaning; an input of plain lines is predicted by them alone, in the
    // compiler's order or in another (each row the class of the same row in order), one that needs
    // the csv module is left to the program's own way with nothing printed.
    const std::string program = small_blocks(Reporting().print_predictor(context(trees)));
    // The output of the one-process program for words in the model's column order; the end of the
    // script holds the classes printed by the pool against it.
    const std::string predicted = run_program(program, words, {}).out;
    const std::string serial = dir_.write("serial.py", program + "\n");
    const std::string pooled = dir_.write("pooled.py", pooled_cleaning(program) + "\n");
    std::string inputs = "[";
    for (const std::string& csv : {words, mixed_table(300, {}, 24), "a,b\n-0,1\n,-0\n1e400,x\n"s})
        inputs += core::py::repr_str(csv) + ", ";
    // The first part compares the cleaned file, the shape and the bytes of the numbers between the
    // two programs; a tree_pool that is not empty shows that the workers were used. The second
    // calls __predict_in_pool directly, with standard output sent to a file so that what it prints
    // can be read back. The columns by name are None when the header has the model's order; for
    // b,z,a they are the names read, their positions 2 and 0 and the width 3.
    const std::string out = testing::python(
        "import importlib.util, sys\nimport numpy as np\n"
        "def load(name, path):\n"
        "    spec = importlib.util.spec_from_file_location(name, path)\n"
        "    m = importlib.util.module_from_spec(spec); sys.modules[name] = m; spec.loader.exec_module(m)\n"
        "    return m\n"
        "programs = [load('serial', " + core::py::repr_str(serial) + "), load('pooled', " + core::py::repr_str(pooled) + ")]\n"
        "folder = " + core::py::repr_str(dir_.path().string()) + "\n"
        "for k, csv in enumerate(" + inputs + "]):\n"
        "    with open(folder + '/in.csv', 'w') as f: f.write(csv)\n"
        "    results = []\n"
        "    for m in programs:\n"
        "        table = np.concatenate(list(getattr(m, '__clean')(folder + '/in.csv', folder + '/out.csv', False, True, False)))\n"
        "        with open(folder + '/out.csv', 'rb') as f: results.append((f.read(), table.shape, table.tobytes()))\n"
        "    print(k, results[0] == results[1], results[1][1])\n"
        "print([len(m.tree_pool) > 0 for m in programs])\n"
        "def classes(text): return [line.rsplit(',', 1)[1] for line in text.splitlines()[1:]]\n"
        "for csv in (" + core::py::repr_str(words) + ", " + core::py::repr_str(with_row(words, 120, "\"1,5\",2")) + ", " + core::py::repr_str(moved) + "):\n"
        "    with open(folder + '/in.csv', 'w') as f: f.write(csv)\n"
        "    programs[1].column_names = ['a', 'b', 'T']\n"
        "    by_name = getattr(programs[1], '__columns_by_name')(folder + '/in.csv', False)\n"
        "    saved, sys.stdout = sys.stdout, open(folder + '/printed', 'w')\n"
        "    whole = getattr(programs[1], '__predict_in_pool')(folder + '/in.csv', False, folder + '/scratch', by_name)\n"
        "    sys.stdout.close(); sys.stdout = saved\n"
        "    with open(folder + '/printed') as f: printed = f.read()\n"
        "    print(whole, by_name, classes(printed) == classes(" + core::py::repr_str(predicted) + "), printed.count('\\n'))\n");
    // 198 lines are the header and the 197 rows left of words. For the table with the quoted field
    // the answer is False with nothing printed, so the comparison of classes is False there as
    // well.
    EXPECT_EQ(out, "0 True (197, 2)\n1 True (300, 2)\n2 True (3, 2)\n[False, True]\nTrue None True 198\n"
                   "False None False 0\nTrue (['a', 'b'], [2, 0], 3) True 198\n");
}

}  // namespace
}  // namespace quvenor::reporting
