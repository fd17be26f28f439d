// The option parser against Python's argparse: every table below is rendered into the same
// argparse configuration, and both parse the same command lines at the same terminal widths.
// Results (the namespace's repr), exit statuses, standard output and standard error must agree
// byte for byte.
#include "core/args.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::core::args {
namespace {

using Words = std::vector<std::string>;

// Everything one parse lets a caller observe, in a form both sides can fill. A parse either
// returns, leaving status "None" and a namespace repr, or exits, leaving the exit code as decimal
// text and an empty ns. Keeping the status as text lets it be compared with Python's str(status)
// directly.
struct Outcome {
    std::string status;  // "None" when the parse returned
    std::string ns;      // repr of the namespace
    std::string out;
    std::string err;
};

// One command line and the terminal width it is parsed at. The width stays text because it goes
// into the COLUMNS environment variable unchanged, so a value such as " 60 " can be tried too.
struct Case {
    std::string columns;
    Words words;
};

// ---- the argparse twin of a table ----

std::string literal(const std::string& s) {
    // The marker is written by its argparse name, not as a quoted string: argparse tests for it by
    // identity, which an equal literal in the script need not satisfy.
    return s == SUPPRESS ? "argparse.SUPPRESS" : py::repr_str(s);
}

// Text inside a Value goes through the string overload, so a default holding SUPPRESS also comes
// out as argparse.SUPPRESS. Numbers, booleans and None use their plain repr.
std::string literal(const Value& v) { return v.is_str() ? literal(v.as_str()) : py::repr(v); }

// Renders the table as the source of a Python function build() that returns a fresh parser. A
// keyword is written only when the table sets it, so argparse fills in its own defaults, and its
// checks on unwanted keywords are not triggered. The result relies on the script around it for the
// argparse import and for at_least.
std::string python_parser(const Spec& spec) {
    // Indexed by the numeric value of spec.formatter, so the names must stay in the order of the
    // Formatter enumerators.
    static const char* const formatters[] = {"HelpFormatter", "RawDescriptionHelpFormatter",
                                             "RawTextHelpFormatter"};
    // Indexed by the numeric value of a.action in the same way. There is no name for append here,
    // so a table using that action cannot be rendered by this function.
    static const char* const actions[] = {"store", "store_const", "store_true", "store_false",
                                          "count", "help",        "version"};
    // Python names for the Type enumerators, again by position. "None" keeps the other names at
    // their index; an argument without a type or a minimum gets no type keyword at all.
    static const char* const types[] = {"None", "str", "int", "float"};
    std::string py = "def build():\n    p = argparse.ArgumentParser(prog=" + literal(spec.prog);
    // The usage is optional rather than merely empty, because a given usage replaces the generated
    // one. Description and epilog are left out when empty.
    if (spec.usage) py += ", usage=" + literal(*spec.usage);
    if (!spec.description.empty()) py += ", description=" + literal(spec.description);
    if (!spec.epilog.empty()) py += ", epilog=" + literal(spec.epilog);
    py += std::string(", formatter_class=argparse.") + formatters[static_cast<int>(spec.formatter)];
    py += std::string(", add_help=") + (spec.add_help ? "True" : "False");
    py += std::string(", allow_abbrev=") + (spec.allow_abbrev ? "True" : "False") + ")\n";
    py += "    g = {}\n";
    // Groups are kept in a dict under their key, so that arguments can name them below. A group
    // without a title gets None, which makes argparse list its arguments without a heading.
    for (const Group& group : spec.groups) {
        py += "    g[" + literal(group.key) + "] = p.add_argument_group(" +
              (group.title ? literal(*group.title) : "None") + ", " +
              (group.description.empty() ? "None" : literal(group.description)) + ")\n";
    }
    for (const Argument& a : spec.arguments) {
        // The receiver is the parser itself or the group the argument names, e.g.
        // g['basic'].add_argument('-target', ...). The group must have been rendered by the loop
        // above, or the script stops with a KeyError.
        py += "    " + (a.group.empty() ? std::string("p") : "g[" + literal(a.group) + "]") +
              ".add_argument(";
        for (const auto& flag : a.flags) py += literal(flag) + ", ";
        py += std::string("action=") + "'" + actions[static_cast<int>(a.action)] + "'";
        // A single value is argparse's behaviour without nargs, so that kind is not written. It
        // matters for flags such as store_true, whose Python action does not accept the keyword.
        if (a.nargs.kind() != Nargs::Kind::Single) py += ", nargs=" + literal(a.nargs.value());
        // A const of None counts as not given. Writing it regardless would make argparse reject
        // plain store options, which take a const only together with nargs='?'.
        if (!a.constant.is_none()) py += ", const=" + literal(a.constant);
        if (a.default_value) py += ", default=" + literal(*a.default_value);
        // A lower bound wraps the conversion: type Int with minimum 1 becomes type=at_least(int,
        // 1). The bound therefore needs a real type, since at_least calls it on each word.
        if (a.minimum) {
            py += std::string(", type=at_least(") + types[static_cast<int>(a.type)] + ", " + literal(*a.minimum) + ")";
        } else if (a.type != Type::None) {
            py += std::string(", type=") + types[static_cast<int>(a.type)];
        }
        if (!a.choices.empty()) {
            py += ", choices=[";
            for (const auto& c : a.choices) py += literal(c) + ", ";
            py += "]";
        }
        // Written only when true, because argparse refuses the keyword for positionals whatever
        // its value.
        if (a.required) py += ", required=True";
        if (!a.help.empty()) py += ", help=" + literal(a.help);
        if (a.metavar) py += ", metavar=" + literal(*a.metavar);
        // Without dest argparse derives the field name from the flags, so leaving it out also
        // compares our derivation with Python's.
        if (!a.dest.empty()) py += ", dest=" + literal(a.dest);
        if (a.action == Action::Version) py += ", version=" + literal(a.version);
        py += ")\n";
    }
    return py + "    return p\n";
}

// Runs all cases in a single Python script and returns their outcomes in the order of the cases.
// The script is made of three parts: the at_least helper with build(), the list of cases, and a
// loop that parses each case and writes its four results.
std::vector<Outcome> python_outcomes(const Spec& spec, const std::vector<Case>& cases) {
    // A bound as argparse users write one: a type function that refuses what lies below it.
    std::string script = R"(import argparse, contextlib, io, os, sys
def at_least(kind, low):
    def convert(word):
        value = kind(word)
        if not value >= low:
            raise argparse.ArgumentTypeError(f'invalid value: {value!r} (must be at least {low!r})')
        return value
    convert.__name__ = kind.__name__
    return convert
)" + python_parser(spec) + "cases = [\n";
    // Each case becomes a tuple of the width and a word list, e.g. ('80', ['x', '-q', ]). Python
    // accepts the trailing comma, and an empty command line gives [].
    for (const Case& c : cases) {
        script += "    (" + literal(c.columns) + ", [";
        for (const auto& w : c.words) script += literal(w) + ", ";
        script += "]),\n";
    }
    // COLUMNS is set before the parse because argparse looks up the width when it formats text.
    // Every case calls build() anew, so no state passes from one to the next. Each result is
    // written as its byte count, a newline and the bytes, e.g. "4\nNone"; help texts contain
    // newlines themselves, so a separator could not mark their end. Counting after encode() gives
    // bytes, the unit in which the reader below advances.
    script += R"(]
for columns, words in cases:
    os.environ['COLUMNS'] = columns
    out, err = io.StringIO(), io.StringIO()
    status, ns = None, ''
    # fresh text objects, as in sys.argv: argparse tells its defaults apart by identity
    words = [''.join(list(w)) for w in words]
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            ns = repr(vars(build().parse_args(words)))
        except SystemExit as e:
            status = e.code
    for text in (str(status), ns, out.getvalue(), err.getvalue()):
        data = text.encode()
        sys.stdout.buffer.write(b'%d\n' % len(data) + data)
)";
    const std::string text = testing::python(script);
    std::vector<Outcome> outcomes;
    std::size_t pos = 0;
    // Reads one counted text and moves pos behind it. For "4\nNone" at pos 0, eol is 1 and size is
    // 4, so pos becomes 6 and the four bytes from index 2 are returned.
    auto field = [&] {
        const std::size_t eol = text.find('\n', pos);
        const std::size_t size = std::stoul(text.substr(pos, eol - pos));
        pos = eol + 1 + size;
        // The start is taken from eol because pos has already moved on to the next field.
        return text.substr(eol + 1, size);
    };
    // Four fields make one outcome, in the order in which the script writes them. They are read in
    // separate statements, which fixes the order of the calls to field().
    while (pos < text.size()) {
        Outcome o;
        o.status = field();
        o.ns = field();
        o.out = field();
        o.err = field();
        outcomes.push_back(std::move(o));
    }
    return outcomes;
}

// The counterpart of the Python loop for one case. The caller passes the same parser for every
// case while COLUMNS changes, so the results agree only if the width is looked up during the parse
// and not when the parser is built. The variable stays set afterwards; ColumnsGuard in the caller
// puts it back.
Outcome our_outcome(const Parser& parser, const Case& c) {
    ::setenv("COLUMNS", c.columns.c_str(), 1);
    std::ostringstream out, err;
    // "None" is what Python prints for a status that was never set. It stays unless the parse asks
    // to exit.
    Outcome o{"None", "", "", ""};
    try {
        // When parse throws, the assignment does not happen and ns stays empty, as in the script.
        // Exceptions other than ExitRequest are not caught here and fail the test.
        o.ns = py::repr(parser.parse(c.words, out, err));
    } catch (const ExitRequest& e) {
        o.status = std::to_string(e.status);
    }
    // The streams are read after the try block, so text written before an exit, such as help or a
    // usage error, is part of the outcome.
    o.out = out.str();
    o.err = err.str();
    return o;
}

// Labels a failing case, e.g. COLUMNS=80 words: 'x' '-q'. The repr keeps empty words, blanks and
// control characters visible.
std::string shown(const Case& c) {
    std::string s = "COLUMNS=" + c.columns + " words:";
    for (const auto& w : c.words) s += " " + py::repr_str(w);
    return s;
}

// Sets COLUMNS for the cases of one comparison and puts the old value back afterwards.
class ColumnsGuard {
  public:
    ColumnsGuard() {
        // The text is copied at once, since the pointer from getenv may become invalid when
        // COLUMNS is set later.
        if (const char* old = std::getenv("COLUMNS")) old_ = old;
    }
    ~ColumnsGuard() {
        // A variable that was not set is removed again rather than set to empty, because the two
        // are different states for later code.
        if (old_) {
            ::setenv("COLUMNS", old_->c_str(), 1);
        } else {
            ::unsetenv("COLUMNS");
        }
    }
    // A copy would restore the variable a second time, possibly after someone else has changed it.
    ColumnsGuard(const ColumnsGuard&) = delete;
    ColumnsGuard& operator=(const ColumnsGuard&) = delete;

  private:
    // Empty when COLUMNS was not set at construction.
    std::optional<std::string> old_;
};

// The check behind all table comparisons: it builds our parser once, gets every Python outcome in
// one run and then parses case by case on our side. A table must be acceptable to both sides, as
// an error while building either parser is not part of an outcome.
void expect_same_as_argparse(const Spec& spec, const std::vector<Case>& cases) {
    // Comes first so that its destructor restores COLUMNS on every way out, including the early
    // return of the ASSERT below.
    const ColumnsGuard columns;
    const Parser parser(spec);
    const std::vector<Outcome> expected = python_outcomes(spec, cases);
    // Fatal, unlike the checks in the loop: with fewer outcomes than cases, expected[i] would read
    // past the end.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Adds the case to the message of each failing check in this round, since the line number
        // alone would not tell which command line differed.
        SCOPED_TRACE(shown(cases[i]));
        const Outcome ours = our_outcome(parser, cases[i]);
        EXPECT_EQ(ours.status, expected[i].status);
        EXPECT_EQ(ours.ns, expected[i].ns);
        EXPECT_EQ(ours.out, expected[i].out);
        EXPECT_EQ(ours.err, expected[i].err);
    }
}

// Pairs every command line with the same width, for tests that are about parsing rather than
// layout.
std::vector<Case> at(const std::string& columns, const std::vector<Words>& lines) {
    std::vector<Case> cases;
    for (const auto& words : lines) cases.push_back({columns, words});
    return cases;
}

// ---- the tables ----

// Laid out like the compiler's own table: bold group titles, hidden options and aliases in
// untitled groups, a raw-text help, no automatic -h.
Spec compiler_like() {
    const std::string bold = "\x1b[01;1m", blue = "\x1b[01;34m", noc = "\x1b[0m";
    // Each title closes its own colour, so the escape sequence does not carry over into the
    // options listed below it.
    auto title = [&](const char* text) { return bold + text + noc; };
    // As a help text this hides an option from usage and help while it still parses. As a default,
    // which only -json has here, it leaves the field out of the namespace until the option is
    // given.
    const std::string hidden = SUPPRESS;
    // Several options write to one field: -nosplit and -riskoverfit, -usecolumns and
    // -importantcolumns, -o and --output, -v and --verbosity. Such pairs repeat the same default,
    // so it makes no difference which one supplies it. -rank has three states: -1 when absent, 0
    // when given bare, and N when given a number. Many flags share prefixes on purpose for the
    // abbreviation cases, so a new flag can turn a unique abbreviation into an ambiguous one.
    return {
        .prog = "quvenor",
        .description = "\x1b[01;30mQuvenorix (tm)  1.0.3" + noc,
        .epilog = bold + "Examples:\n" + noc + "Build a predictor for titanic\n" + blue +
                  "\tquvenor titanic_train.csv -ignorecolumns \"PassengerId,Name\" -target "
                  "Survived \n\n" +
                  noc + "Full documentation can be found at https://docs.example/documentation",
        .formatter = Formatter::RawText,
        .add_help = false,
        .groups = {{"required", title("Required arguments")},
                   {"optional", title("Optional arguments")},
                   {"basic", title("Basic options")},
                   {"intermediate", title("Intermediate options")},
                   {"advanced", title("Advanced options")},
                   {"quvenor_only"},
                   {"deprecated"}},
        .arguments = {
            {.flags = {"input"},
             .nargs = '+',
             .help = "Table as CSV files and/or URLs or Command above",
             .group = "required"},
            {.flags = {"-h"},
             .action = Action::Help,
             .help = "show this help message and exit",
             .group = "optional"},
            {.flags = {"-version", "--version"},
             .action = Action::Version,
             .version = "quvenor 1.0.3",
             .group = "optional"},
            {.flags = {"-headerless"},
             .action = Action::StoreTrue,
             .help = "Headerless CSV input file.",
             .group = "basic"},
            {.flags = {"-target"},
             .default_value = "",
             .help = "Specify target column by name or number. Default: last column of table.",
             .group = "basic"},
            {.flags = {"-ignorecolumns"},
             .default_value = "",
             .help = "Comma-separated list of columns to ignore by name or number.",
             .group = "basic"},
            {.flags = {"-rank"},
             .nargs = '?',
             .constant = 0,
             .default_value = -1,
             .type = Type::Int,
             .help = "Select the optimal subset of columns for accuracy on held out data\nIf "
                     "optional parameter N is given, select the optimal N columns. Works best "
                     "for DT.",
             .dest = "attributerank",
             .group = "basic"},
            {.flags = {"-measureonly"},
             .action = Action::StoreTrue,
             .help = "Only output measurements, no predictor is built.",
             .group = "basic"},
            {.flags = {"-f", "--forcemodel"},
             .choices = {"DT", "RF", "NN"},
             .help = "Force model type: DT, NN, RF  Default: RF",
             .group = "basic"},
            {.flags = {"-nosplit"},
             .action = Action::StoreTrue,
             .help = "Use all of the data for training.",
             .dest = "riskoverfit",
             .group = "basic"},
            {.flags = {"-split"},
             .default_value = -1,
             .type = Type::Int,
             .help = "Pass it an integer between 50 and 90",
             .dest = "forcesplit",
             .group = "basic"},
            {.flags = {"-nsamples"},
             .default_value = 0,
             .type = Type::Float,
             .help = "Train only on a subset of N random samples of the dataset.",
             .group = "intermediate"},
            {.flags = {"-usecolumns"},
             .default_value = "",
             .help = "Comma-separated list of columns by name or number used to build the "
                     "predictor.",
             .dest = "importantcolumns",
             .group = "intermediate"},
            {.flags = {"-o"},
             .default_value = "a.py",
             .help = "Predictor filename. Default: a.py",
             .dest = "output",
             .group = "intermediate"},
            {.flags = {"-v"},
             .action = Action::Count,
             .default_value = 1,
             .help = "Verbose output",
             .dest = "verbosity",
             .group = "intermediate"},
            {.flags = {"-q"},
             .action = Action::StoreTrue,
             .help = "Quiet operation.",
             .dest = "quiet",
             .group = "intermediate"},
            {.flags = {"-y"},
             .action = Action::StoreTrue,
             .help = "Answers yes to all overwrite questions.",
             .dest = "yes",
             .group = "intermediate"},
            {.flags = {"-e"},
             .default_value = 1,
             .type = Type::Int,
             .help = "Increase compute time to improve accuracy. 1=<EFFORT<100. Default: 1",
             .dest = "effort",
             .group = "advanced"},
            {.flags = {"-nofun"},
             .action = Action::StoreTrue,
             .help = "Stop compilation if there are warnings.",
             .group = "advanced"},
            {.flags = {"-novalidation"},
             .action = Action::StoreTrue,
             .help = "Do not measure validation scores for created predictor.",
             .group = "advanced"},
            {.flags = {"-json"}, .default_value = hidden, .help = hidden, .group = "advanced"},
            {.flags = {"-port"},
             .default_value = 8080,
             .type = Type::Int,
             .help = hidden,
             .group = "quvenor_only"},
            {.flags = {"-stopat"},
             .default_value = 100,
             .type = Type::Float,
             .help = hidden,
             .group = "quvenor_only"},
            {.flags = {"-cm", "--classmapping"},
             .default_value = "{}",
             .help = hidden,
             .group = "quvenor_only"},
            {.flags = {"-nopriming"},
             .action = Action::StoreTrue,
             .help = hidden,
             .group = "quvenor_only"},
            {.flags = {"--help"}, .action = Action::Help, .help = hidden, .group = "deprecated"},
            {.flags = {"-Wall"},
             .action = Action::StoreTrue,
             .help = hidden,
             .group = "deprecated"},
            {.flags = {"-magic"}, .default_value = "", .help = hidden, .group = "deprecated"},
            {.flags = {"-riskoverfit"},
             .action = Action::StoreTrue,
             .help = hidden,
             .group = "deprecated"},
            {.flags = {"--verbosity"},
             .action = Action::Count,
             .default_value = 1,
             .help = hidden,
             .group = "deprecated"},
            {.flags = {"-importantcolumns"},
             .default_value = "",
             .help = hidden,
             .group = "deprecated"},
            {.flags = {"--output"}, .default_value = "a.py", .help = hidden, .group = "deprecated"},
            {.flags = {"--runlocalonly"},
             .action = Action::StoreTrue,
             .default_value = true,
             .help = hidden,
             .group = "deprecated"},
        }};
}

// Laid out like a compute command: automatic -h, help texts re-wrapped to the width.
Spec command_like() {
    // The help texts exercise the % expansion: %% becomes a single percent sign, and the note on
    // -forcesplit ends in "(default: -1, int)". For -level the text reads "Level among 1, 2, 3,
    // default '2'", with quotes, because help shows the default before it is converted. The tab
    // and the repeated blanks in the text of -w must collapse when wrapped, and its long word must
    // be split. EXTRA may be empty, so VALIDATIONCSV and -inputfile are all that a command line
    // needs.
    return {
        .prog = "split_trainval",
        .description =
            "Splits a dataset into training and validation set. The training part "
            "keeps the class balance of the whole table; the validation part gets "
            "the rest.",
        .epilog = "Both outputs are comma-separated tables with the class in the last column.",
        .arguments = {
            {.flags = {"VALIDATIONCSV"}, .help = "Validation (output) file"},
            {.flags = {"-trainfile"}, .help = "Training (output) file, if not povided use stdout"},
            {.flags = {"-inputfile"},
             .required = true,
             .help = "Input file, if not povided use stdin"},
            {.flags = {"-riskoverfit"}, .action = Action::StoreTrue, .help = "train=test"},
            {.flags = {"--cleanfile"}, .action = Action::StoreTrue, .help = "done cleanlabels"},
            {.flags = {"-forcesplit"},
             .default_value = -1,
             .type = Type::Int,
             .help = "50 for 50%% 60 for 60%%... (default: %(default)s, %(type)s)"},
            {.flags = {"-keep"}, .action = Action::StoreFalse, .help = "drop the copies"},
            {.flags = {"-mode"},
             .action = Action::StoreConst,
             .constant = "fast",
             .default_value = "slow",
             .help = "use the fast mode of %(prog)s"},
            {.flags = {"-w", "--weights"},
             .nargs = '+',
             .type = Type::Float,
             .help = "Weights per class, as well-known non-negative reals; a "
                     "veryveryveryveryveryveryveryveryverylongword-with-hyphens-that-must-break "
                     "follows \t and   blanks collapse",
             .metavar = "W"},
            {.flags = {"-pair"}, .nargs = 2, .help = "two words"},
            {.flags = {"-opt"}, .nargs = '*', .help = "any number of words"},
            {.flags = {"-level"},
             .default_value = "2",
             .type = Type::Int,
             .choices = {1, 2, 3},
             .help = "Level among %(choices)s, default %(default)r"},
            {.flags = {"--dry-run"}, .action = Action::StoreTrue},
            {.flags = {"EXTRA"}, .nargs = '*', .help = "more tables"},
        }};
}

// A long program name, a described group, raw descriptions, no abbreviations of -- options, and an
// option word that looks like a negative number.
Spec long_named() {
    // The option -1 changes how all words are read: once a table has an option that looks like a
    // negative number, a word such as -5 is no longer taken as a value. The metavar "(N)" puts
    // parentheses into the usage line, where argparse also uses them for its own grouping.
    return {
        .prog = "autosizing_thermal_network_builder_with_a_long_name",
        .description = "Train model piece by piece\n    (indented line kept)",
        .formatter = Formatter::RawDescription,
        .allow_abbrev = false,
        .groups = {{"tuning", "tuning options", "Options that tune\nthe growth of the network."}},
        .arguments = {
            {.flags = {"MODELFILE"}, .help = "Filename of model to save to"},
            {.flags = {"TRAININGFILE"}, .help = "Cleaned training data as CSV"},
            {.flags = {"VALFILE"}, .nargs = '?', .default_value = "val.csv"},
            {.flags = {"--json"}, .action = Action::StoreTrue, .help = "Save as JSON."},
            {.flags = {"--verbose"}, .action = Action::StoreTrue, .help = "Output prints"},
            {.flags = {"-num_seeds"},
             .default_value = 1,
             .type = Type::Int,
             .help = "Increase this to trade off higher accuracy for compute time",
             .metavar = "(N)",
             .group = "tuning"},
            {.flags = {"-1"},
             .action = Action::StoreTrue,
             .help = "one pass only",
             .dest = "one",
             .group = "tuning"},
        }};
}

// ---- parsing ----

TEST(ArgsParse, CompilerTableAgreesWithArgparse) {
    // Among the cases, "-rank train.csv" lets the optional value swallow the file name, which is
    // then no integer, whereas "-rank -target T" leaves it bare and stores 0. In "a.csv -q b.csv"
    // the input list is closed by the first run of words, so b.csv is left over. "-v -v" and "-vv"
    // both count from the default 1 to 3. "-no" fits four options and is refused, while "-W" fits
    // only -Wall. "-ignorecolumns=a=b" splits at the first equals sign, and "-a b" is a positional
    // because it contains a blank.
    expect_same_as_argparse(compiler_like(),
                            at("80", {
                                         {},
                                         {"train.csv"},
                                         {"LOGIN"},
                                         {"a.csv", "b.csv", "-target", "T"},
                                         {"-target", "T", "a.csv", "b.csv"},
                                         {"a.csv", "-q", "b.csv"},
                                         {"a.csv", "-q", "b.csv", "c.csv", "-y"},
                                         {"train.csv", "-rank", "-target", "T"},
                                         {"train.csv", "-rank", "7"},
                                         {"-rank", "train.csv"},
                                         {"train.csv", "-rank", "-5"},
                                         {"-v", "-v", "x"},
                                         {"-vv", "x"},
                                         {"--verbosity", "x"},
                                         {"-v", "--verbosity", "x"},
                                         {"-q", "x"},
                                         {"-qy", "x"},
                                         {"-yqv", "x"},
                                         {"-qz", "x"},
                                         {"-hx"},
                                         {"--quiet=1", "x"},
                                         {"-nosplit", "x"},
                                         {"-riskoverfit", "x"},
                                         {"-split", "70", "x"},
                                         {"-split", "-1", "x"},
                                         {"-split", "x"},
                                         {"x", "-split"},
                                         {"-nsamples", "500", "x"},
                                         {"-stopat", "95.5", "x"},
                                         {"-nsamples", "1e3", "-stopat", " 7 ", "x"},
                                         {"-nsamples", "abc", "x"},
                                         {"-port", "abc", "x"},
                                         {"-e", "x", "x"},
                                         {"-e", "5.0", "x"},
                                         {"-e5", "x"},
                                         {"-e=5", "x"},
                                         {"-e", "5", "-e", "6", "x"},
                                         {"-target=Survived", "x"},
                                         {"-ignorecolumns=a=b", "x"},
                                         {"-usecolumns", "a,b", "-importantcolumns", "c", "x"},
                                         {"-o", "x.py", "--output", "y.py", "x"},
                                         {"--runlocalonly", "x"},
                                         {"x", "-json"},
                                         {"x", "-json", "out.json"},
                                         {"-f", "X", "x"},
                                         {"-f", "NN", "x"},
                                         {"--forcemodel=RF", "x"},
                                         {"--force", "DT", "x"},
                                         {"-measure", "x"},
                                         {"-W", "x"},
                                         {"-no", "x"},
                                         {"-ve", "x"},
                                         {"-vers"},
                                         {"--ver"},
                                         {"-x", "x"},
                                         {"--unknown=3", "x", "y"},
                                         {"x", "--", "-y"},
                                         {"--", "-x", "-y"},
                                         {"-cm", "{1: 'a'}", "a b", "-a b", ""},
                                         {"-target", "", "x"},
                                         {"-magic=abc", "x"},
                                         {"x", "-h", "-bogus"},
                                         {"-bogus", "-h"},
                                         {"-h", "-ta"},
                                     }));
}

TEST(ArgsParse, CommandTableAgreesWithArgparse) {
    // All lines with t.csv supply the required -inputfile, so that each shows one further effect.
    // "-i" is enough to name -inputfile, and "--c --d" names --cleanfile and --dry-run. "-pair a"
    // has one word too few. "--dry-run=1" attaches a value to a flag that takes none. "-level 5"
    // converts but is not among the choices, while "-level x" already fails in the conversion.
    expect_same_as_argparse(
        command_like(),
        at("80", {
                     {},
                     {"v.csv"},
                     {"v.csv", "-inputfile", "t.csv"},
                     {"-inputfile=t.csv", "v.csv", "a", "b", "c"},
                     {"v.csv", "a", "-inputfile", "t.csv", "b"},
                     {"-i", "t.csv", "v.csv", "-forcesplit", "-1", "-keep", "-mode"},
                     {"v.csv", "-inputfile", "t.csv", "-pair", "a"},
                     {"v.csv", "-inputfile", "t.csv", "-pair", "a", "b", "-opt"},
                     {"v.csv", "-inputfile", "t.csv", "-opt", "a", "b", "--", "c"},
                     {"v.csv", "-inputfile", "t.csv", "-w"},
                     {"v.csv", "-inputfile", "t.csv", "-w", "1", "2.5", "-w", "x"},
                     {"v.csv", "-inputfile", "t.csv", "-w1.5"},
                     {"v.csv", "-inputfile", "t.csv", "-level", "5"},
                     {"v.csv", "-inputfile", "t.csv", "-level", "x"},
                     {"v.csv", "-inputfile", "t.csv", "-level", "3"},
                     {"v.csv", "-inputfile", "t.csv", "--dry"},
                     {"v.csv", "-inputfile", "t.csv", "--dry-run=1"},
                     {"v.csv", "-inputfile", "t.csv", "--dry-run=w", "1"},
                     {"v.csv", "-inputfile", "t.csv", "--c", "--d"},
                     {"v.csv", "-inputfile", "t.csv", "--"},
                     {"--help"},
                 }));
}

TEST(ArgsParse, NegativeNumberOptionsAndNoAbbreviations) {
    // "-num_seeds -5" is an error here because of the option -1: -5 is read as an option, so
    // -num_seeds has no value. "-num" and "--verb" show the two sides of allow_abbrev, which
    // governs options with two dashes. The last two lines give one positional too few and one too
    // many.
    expect_same_as_argparse(long_named(), at("80", {
                                                       {"m", "t"},
                                                       {"m", "t", "v", "-1"},
                                                       {"m", "t", "-num_seeds", "-5"},
                                                       {"m", "t", "-num_seeds", "5"},
                                                       {"m", "t", "-num", "5"},
                                                       {"m", "t", "--verb"},
                                                       {"m", "t", "--json=yes"},
                                                       {"m"},
                                                       {"m", "t", "v", "w"},
                                                   }));
}

TEST(ArgsParse, ValuesBelowTheirMinimumAndNanAreUsageErrors) {
    // The bounds are inclusive, so 1 passes for -b and 0 does not. The defaults are numbers rather
    // than text, so they are used as they are, without conversion.
    const Spec spec{.prog = "train",
                    .arguments = {{.flags = {"-b"}, .default_value = 64, .type = Type::Int, .minimum = 1},
                                  {.flags = {"-lr"}, .default_value = 0.001, .type = Type::Float, .minimum = 0.0}}};
    // The test is "not value >= low" rather than "value < low", because every comparison with nan
    // is false and the second form would let it through. -0.0 equals 0.0 and passes, as does inf.
    // "-lr=-inf" is joined by the equals sign because -inf does not look like a number to argparse
    // and would be read as an option.
    expect_same_as_argparse(spec, at("80", {
                                               {},
                                               {"-b", "1"},
                                               {"-b", "0"},
                                               {"-b", "-5"},
                                               {"-b", "x"},
                                               {"-lr", "0"},
                                               {"-lr", "1e-9"},
                                               {"-lr", "inf"},
                                               {"-lr", "-1"},
                                               {"-lr", "-0.0"},
                                               {"-lr", "nan"},
                                               {"-lr=-inf"},
                                           }));
}

TEST(ArgsParse, TextDefaultsAreConvertedWhenUnused) {
    // -level's default "2" comes out as the int 2; a bad text default fails like a bad value.
    Spec spec = command_like();
    // The first command line leaves -bad unused, so its default "x" goes through the int
    // conversion and fails. The second gives a value of 4, and the default is then never
    // converted.
    spec.arguments.push_back({.flags = {"-bad"}, .default_value = "x", .type = Type::Int});
    expect_same_as_argparse(spec, at("80", {{"v.csv", "-inputfile", "t.csv"},
                                            {"v.csv", "-inputfile", "t.csv", "-bad", "4"}}));
    // Only a field that still holds the default is converted, not an equal text set by an alias.
    const Spec shared{
        .prog = "p",
        .arguments = {{.flags = {"-b"}, .default_value = "55", .type = Type::Int, .dest = "n"},
                      {.flags = {"-a"}, .dest = "n"}}};
    // With no words n is the int 55. With "-a 55" it is the text '55': equal to the default of -b,
    // but not the default itself, so -b must not convert it. That is why the script makes new
    // string objects for its words; a shared object would make Python treat the two as the same.
    expect_same_as_argparse(shared, at("80", {{}, {"-a", "55"}, {"-a", "6"}}));
}

// ---- help, usage and version ----

TEST(ArgsHelp, CompilerTableHelpAgreesWithArgparse) {
    std::vector<Case> cases;
    // Each width is tried with full help on standard output and with the usage error for the
    // absent input on standard error, as the two are laid out separately. " 60 " has to be read as
    // 60, since Python's int() ignores surrounding blanks.
    for (const char* columns : {"80", "40", "30", "200", " 60 "}) {
        cases.push_back({columns, {"-h"}});
        cases.push_back({columns, {}});
    }
    cases.push_back({"80", {"--help"}});
    cases.push_back({"80", {"-hh"}});
    cases.push_back({"80", {"-version"}});
    cases.push_back({"80", {"x", "--vers"}});
    expect_same_as_argparse(compiler_like(), cases);
}

TEST(ArgsHelp, WrappedHelpAgreesWithArgparse) {
    std::vector<Case> cases;
    // At 12 the room for help text falls below the 11 columns argparse keeps as a minimum, so
    // lines run wider than the terminal. "-pair" without its words prints the usage in front of an
    // error at the same width.
    for (const char* columns : {"80", "40", "25", "12"}) {
        cases.push_back({columns, {"-h"}});
        cases.push_back({columns, {"-pair"}});
    }
    expect_same_as_argparse(command_like(), cases);
}

TEST(ArgsHelp, LongProgramNameAndRawDescriptionAgreeWithArgparse) {
    std::vector<Case> cases;
    // The widths lie on both sides of the points where the usage changes shape. argparse takes two
    // columns off and indents the options behind the program name only if "usage: " and the name
    // fill at most three quarters of the rest. Here they take 7 + 51 = 58 characters: at 80 the
    // limit is 58.5 and they just fit, at 60 it is 43.5 and the options move to lines of their
    // own. At 150 the whole usage fits on one line.
    for (const char* columns : {"80", "40", "60", "100", "150"}) {
        cases.push_back({columns, {"-h"}});
        cases.push_back({columns, {}});
    }
    expect_same_as_argparse(long_named(), cases);
}

TEST(ArgsHelp, GivenUsageAndHiddenOnlyTables) {
    // A given usage is expanded like a help text, so this one reads "tiny FILE [-x] (100%)". The
    // line without words shows it in front of an error, the other one in the help.
    const Spec given_usage{
        .prog = "tiny",
        .usage = "%(prog)s FILE [-x] (100%%)",
        .arguments = {{.flags = {"FILE"}}, {.flags = {"-x"}, .action = Action::StoreTrue}}};
    expect_same_as_argparse(given_usage, at("80", {{}, {"-h"}}));
    // The only option is hidden and there is no automatic -h, which leaves nothing but the program
    // name for the usage. Both command lines fail, -x for want of a value and y as an unknown
    // word, so that the usage is printed.
    const Spec hidden_only{
        .prog = "quiet", .add_help = false, .arguments = {{.flags = {"-x"}, .help = SUPPRESS}}};
    expect_same_as_argparse(hidden_only, at("80", {{"-x"}, {"y"}}));
}

// ---- text services ----

TEST(ArgsText, WrapAgreesWithTextwrap) {
    // The texts concentrate on hyphens, since textwrap breaks after some of them only, and on
    // words longer than the width. The accented text shows that widths count characters and not
    // UTF-8 bytes. Its literal is cut before an e because a hex escape would take that letter as a
    // further digit.
    const std::vector<std::string> texts = {
        "Hello there -- you goof-ball, use the -b option!",
        "ab-c x-ray e-mail A-1 a-b-c-d well--known --flag x--y 9-10 co-op-ed re--",
        "veryveryveryveryverylongword-with-hyphens-inside and ----dashes---- too",
        "caf\xc3\xa9-cr\xc3\xa8me br\xc3\xbbl\xc3\xa9"
        "e, na\xc3\xaf"
        "ve-ly \xe2\x80\x94 done.",
        "a"};
    // Prints one line per text and width, with the widths running from 1 to 40. The loops below
    // must nest the same way, as the lines carry no label.
    std::string script = "import sys, textwrap\nfor text in [";
    for (const auto& t : texts) script += literal(t) + ", ";
    script +=
        "]:\n    for width in range(1, 41):\n"
        "        print(repr(textwrap.wrap(text, width)))\n";
    // One Python run answers all 5 * 40 = 200 combinations and is read back line by line. A repr
    // never contains a raw newline, so each result is exactly one line.
    std::istringstream expected(testing::python(script));
    for (const auto& text : texts) {
        for (int width = 1; width <= 40; ++width) {
            std::string line;
            std::getline(expected, line);
            // The pieces are put into a List so that py::repr prints them as Python prints a list
            // of strings, quotes and escapes included.
            List ours;
            for (const auto& l : detail::wrap(text, width)) ours.push_back(l);
            EXPECT_EQ(py::repr(Value(ours)), line) << py::repr_str(text) << " at width " << width;
        }
    }
}

TEST(ArgsText, LineSplitsAndNegativeNumbersAgreeWithPython) {
    // The second text uses separators outside ASCII and ends in two newlines, which yields one
    // empty line at the end, not two. The empty text has no lines at all, while a lone newline has
    // one empty line.
    const std::vector<std::string> texts = {"a\nb\r\nc\rd\x0be\x0cf\x1cg\x1dh\x1ei",
                                            "x\xc2\x85y\xe2\x80\xa8z\xe2\x80\xa9w\n\n", "", "\n",
                                            "no break"};
    // Edge cases of the pattern in the script: "-.5" matches but "-5." does not, as digits must
    // follow the point. "-5\n" matches because $ also accepts the position before a final newline,
    // and \d takes digits outside ASCII. Exponents are not covered, so "-1e3" does not match.
    const std::vector<std::string> words = {"-5",  "-1.25", "-.5",  "-5.",       "-", "-x",
                                            "--5", "-5\n",  "-1e3", "-\xd9\xa3", "5", "-1.2.3"};
    // Each text gives one output line with two lists, first without and then with the line ends
    // kept. The words follow with one True or False each.
    std::string script = "import re\nfor t in [";
    for (const auto& t : texts) script += literal(t) + ", ";
    script += "]:\n    print(repr(t.splitlines()), repr(t.splitlines(True)))\nfor w in [";
    for (const auto& w : words) script += literal(w) + ", ";
    script += "]:\n    print(bool(re.match(r'^-\\d+$|^-\\d*\\.\\d+$', w)))\n";
    std::istringstream expected(testing::python(script));
    auto repr_lines = [](const std::vector<std::string>& lines) {
        List items(lines.begin(), lines.end());
        return py::repr(Value(std::move(items)));
    };
    // Reads the answers in the order in which the script printed them: all texts first, then the
    // words from the same stream.
    for (const auto& t : texts) {
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(repr_lines(detail::splitlines(t)) + " " + repr_lines(detail::splitlines(t, true)),
                  line)
            << py::repr_str(t);
    }
    for (const auto& w : words) {
        std::string line;
        std::getline(expected, line);
        EXPECT_EQ(detail::looks_like_negative_number(w) ? "True" : "False", line)
            << py::repr_str(w);
    }
}

// ---- the table itself ----

TEST(ArgsTable, MalformedTablesAreRefused) {
    // Expects the Parser constructor to throw, with exactly this message. The messages are written
    // out here rather than fetched from Python.
    auto refuse = [](std::vector<Argument> arguments, const std::string& message) {
        try {
            Parser parser(Spec{.prog = "p", .arguments = std::move(arguments)});
            // Records the failure without ending the test, so the remaining tables are still
            // tried.
            ADD_FAILURE() << "accepted; expected: " << message;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    // The table does not switch off the automatic help, so --help is already taken when -x asks
    // for it.
    refuse({{.flags = {"-x", "--help"}}}, "argument -x/--help: conflicting option string: --help");
    // No action is set, so the default, store, applies; with nargs 0 it would have no word to
    // store.
    refuse({{.flags = {"-x"}, .nargs = 0}},
           "nargs for store actions must be != 0; if you have nothing to store, actions such as "
           "store true or store const may be more appropriate");
    refuse({{.flags = {"-x"}, .constant = 1}}, "nargs must be '?' to supply const");
    refuse({{.flags = {"name"}, .required = true}},
           "'required' is an invalid argument for positionals");
    // A group must be declared in the groups of the table before an argument can name its key;
    // this table declares none.
    refuse({{.flags = {"x"}, .group = "nowhere"}}, "unknown argument group nowhere");
}

}  // namespace
}  // namespace quvenor::core::args
