#include "frontend/options.hpp"

#include <algorithm>
#include <sstream>
#include <type_traits>
#include <utility>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/json.hpp"
#include "core/service_port.hpp"
#include "frontend/args.hpp"
#include "frontend/help_texts.hpp"
#include "frontend/probes.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/model_kinds.hpp"
#include "version_info/version_info.hpp"

QUVENOR_EXIT_STATUSES(CLASS_MAPPING_NOT_JSON, EFFORT_ABOVE_MAXIMUM, EFFORT_NOT_POSITIVE,
                      EMPTY_OUTPUT_NAME, MAGIC, SPLIT_OUT_OF_RANGE, STOPAT_ABOVE_100,
                      STOPAT_TOO_LOW, UNKNOWN_MODEL_KIND, VERSION_COMMAND)

namespace quvenor::frontend::options {

namespace {

using core::Value;
using core::args::Action;
using core::args::Argument;
using core::args::Group;
using core::args::Type;

// One entry of the table: what the parser is given, and the member of Args it fills.
struct Option {
    Argument argument;
    Member member;
};

// The table's entries and the own checks they give.
struct Entries {
    std::vector<Option> rows;
    std::vector<OwnCheck> checks;
};

Value value_of(const std::vector<std::string>&) { return Value(); }
Value value_of(bool b) { return Value(b); }
Value value_of(const std::string& s) { return Value(s); }
Value value_of(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
Value value_of(std::int64_t n) { return Value(n); }
Value value_of(const Value& v) { return v; }

void assign(std::vector<std::string>& to, const Value& v) {
    for (const Value& word : v.as_list()) to.push_back(word.as_str());
}
void assign(bool& to, const Value& v) { to = v.truthy(); }
void assign(std::string& to, const Value& v) { to = v.as_str(); }
void assign(std::optional<std::string>& to, const Value& v) {
    if (v.is_none()) {
        to = std::nullopt;
    } else {
        to = v.as_str();
    }
}
void assign(std::int64_t& to, const Value& v) { to = v.as_int(); }
void assign(Value& to, const Value& v) { to = v; }

// The entry just added, as its declaration goes on: its help text comes last.
class Described {
public:
    Described(Entries& entries, std::size_t row) : entries_(entries), row_(row) {}

    void describe(std::string help) { entries_.rows[row_].argument.help = std::move(help); }
    // Neither in the help nor in the usage.
    void hidden() { describe(core::args::SUPPRESS); }

protected:
    Entries& entries_;
    const std::size_t row_;
};

// An entry that fills a member, with its own checks before its help text. A check refuses a value
// with `status` and `message` when its test says true.
template <class T>
class Entry : public Described {
public:
    using Test = std::function<bool(const T&)>;

    Entry(Entries& entries, std::size_t row, T Args::*member) : Described(entries, row), member_(member) {}

    // Refuses a value below `least` (with `open`, `least` too), compared as value / unit with
    // least / unit: a percentage compares as its fraction. A NaN, which compares false with every
    // limit, is in no range: it is refused here.
    Entry& lower_bound(Limit least, int status, std::string message, double unit = 1) {
        const auto too_low = [least, unit](const T& v) {
            return least.open ? !(magnitude(v) / unit > least.value / unit) : !(magnitude(v) / unit >= least.value / unit);
        };
        return check(Bound::lower, too_low, status, std::move(message), least, std::nullopt);
    }
    // Refuses a value above `most` (with `open`, `most` too), compared as lower_bound does.
    Entry& upper_bound(Limit most, int status, std::string message, double unit = 1) {
        const auto too_high = [most, unit](const T& v) {
            return most.open ? magnitude(v) / unit >= most.value / unit : magnitude(v) / unit > most.value / unit;
        };
        return check(Bound::upper, too_high, status, std::move(message), most, std::nullopt);
    }
    // A value the option refuses that lies on neither side of a range; `example` is a value word
    // that it refuses, which the tests give the option (an entry without one fails them).
    Entry& refuse(Test refused, int status, std::string message,
                  std::optional<std::string> example = std::nullopt) {
        return check(Bound::none, std::move(refused), status, std::move(message), std::nullopt,
                     std::move(example));
    }

private:
    static double magnitude(std::int64_t v) { return static_cast<double>(v); }
    static double magnitude(const Value& v) { return v.as_float(); }

    Entry& check(Bound bound, Test test, int status, std::string message, std::optional<Limit> limit,
                 std::optional<std::string> example) {
        const auto refused = [member = member_, test = std::move(test)](const Args& a) { return test(a.*member); };
        entries_.checks.push_back({member_, bound, refused, status, std::move(message),
                                   entries_.rows[row_].argument.flags.front(), limit, std::move(example)});
        return *this;
    }

    T Args::*const member_;
};

// The table being declared, entry by entry in table order: an entry belongs to the group last
// named, takes its default from its member's value in `defaults`, and a deprecated spelling is an
// alias of its option.
class Table {
public:
    explicit Table(const Args& defaults) : defaults_(defaults) {}

    void group(std::string key) { group_ = std::move(key); }

    // The entry filling the member `name`: the positional of that name when `argument` has no
    // option words, else an option whose namespace key is `name`.
    template <class T>
    Entry<T> add(std::string name, T Args::*member, Argument argument) {
        if (argument.flags.empty()) {
            argument.flags = {std::move(name)};
        } else {
            argument.dest = std::move(name);
            argument.default_value = value_of(defaults_.*member);
        }
        return {entries_, push(std::move(argument), member), member};
    }
    // An entry that fills no member (help, version).
    Described add(Argument argument) { return {entries_, push(std::move(argument), std::monostate{})}; }

    template <class T>
    Entry<T> flag(std::string name, T Args::*member, std::vector<std::string> words) {
        return add(std::move(name), member, {.flags = std::move(words), .action = Action::StoreTrue});
    }
    // An option taking one value word, converted by `type` (kept as written by default).
    template <class T>
    Entry<T> value(std::string name, T Args::*member, std::vector<std::string> words, Type type = Type::None) {
        return add(std::move(name), member, {.flags = std::move(words), .type = type});
    }

    // A deprecated spelling of the option `of`: the same entry under `word`, hidden.
    void alias(std::string word, const std::string& of) {
        const auto it = std::find_if(entries_.rows.begin(), entries_.rows.end(), [&of](const Option& o) {
            return std::find(o.argument.flags.begin(), o.argument.flags.end(), of) != o.argument.flags.end();
        });
        Option copy = *it;
        copy.argument.flags = {std::move(word)};
        copy.argument.help = core::args::SUPPRESS;
        copy.argument.group = "deprecated";
        entries_.rows.push_back(std::move(copy));
    }
    // Aliases in order, each a deprecated word and the option it spells.
    void aliases(std::initializer_list<std::pair<std::string, std::string>> pairs) {
        for (const auto& [word, of] : pairs) alias(word, of);
    }

    Entries take() { return std::move(entries_); }

private:
    std::size_t push(Argument argument, Member member) {
        argument.group = group_;
        entries_.rows.push_back({std::move(argument), member});
        return entries_.rows.size() - 1;
    }

    const Args& defaults_;
    std::string group_;
    Entries entries_;
};

Group titled(std::string key, const std::string& title) {
    return {.key = std::move(key), .title = help_texts::bold(title)};
}

// Args as a run starts: the members' own defaults, and the three that the surroundings decide.
Args defaults_of(const TableInputs& in) {
    Args a;
    a.server = in.server;
    a.port = in.port;
    a.runlocalonly = in.can_local;
    return a;
}

// Refuses a text that is not JSON, by the reader's error.
bool not_json(const std::string& text) {
    core::json::parse(text);
    return false;
}

// Every entry, with its help text and its own checks: a check's place among the checker's rules
// is the checker's business.
Entries entries(const TableInputs& in) {
// The member's name (its namespace key) and the member, as a member of Args whichever group holds
// it.
#define FIELD(member) #member, static_cast < decltype(Args::member) Args::*>(&Args::member)
    const Args defaults = defaults_of(in);
    Table t(defaults);
    t.group("required");
    t.add(FIELD(input), {.nargs = '+'})
        .refuse([](const std::vector<std::string>& words) { return !words.empty() && words.front() == "VERSION"; },
                core::exit_status::VERSION_COMMAND, "Error: VERSION command discontinued, use -version", "VERSION")
        .describe("Table as CSV files and/or URLs or Command above");
    t.group("optional");
    t.add({.flags = {"-h"}, .action = Action::Help}).describe("show this help message and exit");
    t.add({.flags = {"-version", "--version"}, .action = Action::Version, .version = "quvenor " + in.version_entry})
        .describe("show program's version number and exit");
    t.group("basic");
    t.flag(FIELD(headerless), {"-headerless"}).describe("Headerless CSV input file.");
    t.value(FIELD(target), {"-target"})
        .describe("Specify target column by name or number. Default: last column of table.");
    t.value(FIELD(ignorecolumns), {"-ignorecolumns"})
        .describe("Comma-separated list of columns to ignore by name or number.");
    t.add(FIELD(attributerank), {.flags = {"-rank"}, .nargs = '?', .constant = Value(0), .type = Type::Int})
        .describe("Select the optimal subset of columns for accuracy on held out data\n"
                  "If optional parameter N is given, select the optimal N columns. Works best for DT.");
    t.flag(FIELD(measureonly), {"-measureonly"}).describe("Only output measurements, no predictor is built.");
    t.value(FIELD(forcemodel), {"-f"})
        .refuse(
            [](const std::optional<std::string>& kind) {
                return kind && !kind->empty() && !reporting::kind_named(*kind);
            },
            core::exit_status::UNKNOWN_MODEL_KIND,
            "Error: Supporting " + reporting::kind_plurals() + " only for now.", "XY")
        .describe("Force model type: " + reporting::kind_names() +
                  "  Default: " + std::string(reporting::DEFAULT_MODEL_KIND->name));
    t.flag(FIELD(riskoverfit), {"-nosplit"})
        .describe("Use all of the data for training. Default: dataset is split between training and validation.");
    t.value(FIELD(forcesplit), {"-split"}, Type::Int)
        .refuse([](std::int64_t split) { return split != -1 && (split < 10 || split > 100); },
                core::exit_status::SPLIT_OUT_OF_RANGE,
                "Error: Please provide a split for the training set that is at least 10% and at most 100%.", "9")
        // "between 50 and 90" is the product's own help text, kept on purpose beside a check of 10 to 100.
        .describe("Pass it an integer between 50 and 90 telling our system to use that percent of the data for "
                  "training, and the rest for validation");
    t.group("intermediate");
    t.value(FIELD(nsamples), {"-nsamples"}, Type::Float)
        .describe("Train only on a subset of N random samples of the dataset. Default: entire dataset.");
    t.value(FIELD(ignorelabels), {"-ignoreclasses"}).describe("Comma-separated list of classes to ignore.");
    t.value(FIELD(importantcolumns), {"-usecolumns"})
        .describe("Comma-separated list of columns by name or number used to build the predictor.");
    t.value(FIELD(output), {"-o"})
        .refuse([](const std::string& name) { return name.empty(); }, core::exit_status::EMPTY_OUTPUT_NAME,
                "Error: -o cannot specify an empty filename.", "")
        .describe("Predictor filename. Default: a.py");
    t.add(FIELD(verbosity), {.flags = {"-v"}, .action = Action::Count}).describe("Verbose output");
    t.flag(FIELD(quiet), {"-q"}).describe("Quiet operation.");
    t.flag(FIELD(yes), {"-y"}).describe("Answers yes to all overwrite questions.");
    t.group("advanced");
    t.value(FIELD(effort), {"-e"}, Type::Int)
        .lower_bound({1}, core::exit_status::EFFORT_NOT_POSITIVE, "Error: Effort must be > 0.")
        .upper_bound({zmk_state::MAXEFFORT}, core::exit_status::EFFORT_ABOVE_MAXIMUM,
                     "Error: Max value for effort is " + std::to_string(zmk_state::MAXEFFORT) + ". Recommendation is 10.")
        .describe("Increase compute time to improve accuracy. 1=<EFFORT<100. Default: 1");
    t.flag(FIELD(biasmeter), {"-biasmeter"}).describe("Measure model bias");
    t.flag(FIELD(novalidation), {"-novalidation"}).describe("Do not measure validation scores for created predictor.");
    t.flag(FIELD(balance), {"-balance"}).describe("Treat classes as if they were balanced (only active for NN).");
    t.value(FIELD(optimize), {"-O"}).describe("Maximize true positives towards a single class.");
    t.flag(FIELD(nofun), {"-nofun"}).describe("Stop compilation if there are warnings.");
    t.flag(FIELD(modelonly), {"-modelonly"}).describe("Perform only the measurements needed to build the model.");
    t.value(FIELD(json), {"-json"}).hidden();
    t.group("experimental");
    t.value(FIELD(language), {"-l", "--language"}).hidden();
    t.group("quvenor_only");
    t.value(FIELD(server), {"-server"}).hidden();
    t.value(FIELD(port), {"-port"}, Type::Int).hidden();
    t.value(FIELD(nclasses), {"-nc", "--nclasses"}, Type::Int).hidden();
    // The run stops at this percentage; the range is that of the fraction stopat / 100.
    t.value(FIELD(stopat), {"-stopat"}, Type::Float)
        .lower_bound({0, true}, core::exit_status::STOPAT_TOO_LOW, "Error: Stopping at too low.", 100)
        .upper_bound({100}, core::exit_status::STOPAT_ABOVE_100, "Error: Stopping can't be larger than 100.", 100)
        .hidden();
    t.flag(FIELD(onnx), {"-onnx"}).hidden();
    t.flag(FIELD(cleanonly), {"-cleanonly"}).hidden();
    t.value(FIELD(classmapping), {"-cm", "--classmapping"})
        .refuse(not_json, core::exit_status::CLASS_MAPPING_NOT_JSON,
                "Error: Class mapping needs to be in JSON syntax. For example: -cm {\\\"T\\\":1, \\\"F\\\":0}",
                "{'T':1}")
        .hidden();
    t.flag(FIELD(nopriming), {"-nopriming"}).hidden();
    t.group("deprecated");
    t.alias("--help", "-h");
    t.flag(FIELD(Wall), {"-Wall"}).hidden();
    t.flag(FIELD(pedantic), {"-pedantic"}).hidden();
    t.value(FIELD(magic), {"-magic"})
        .refuse([](const std::string& magic) { return !magic.empty(); }, core::exit_status::MAGIC,
                "Error: Magic not yet supported.", "m")
        .hidden();
    t.aliases({{"-riskoverfit", "-nosplit"}, {"--verbosity", "-v"}, {"--yes", "-y"},
               {"-importantcolumns", "-usecolumns"}, {"--quiet", "-q"}});
    t.flag(FIELD(runlocalonly), {"--runlocalonly"}).hidden();
    t.aliases({{"-ignorelabels", "-ignoreclasses"}, {"--forcemodel", "-f"}, {"--output", "-o"}, {"--effort", "-e"},
               {"--optimize", "-O"}});
#undef FIELD
    return t.take();
}

core::args::Spec spec_of(const TableInputs& in, const std::vector<Option>& entries) {
    core::args::Spec spec{
        .prog = "quvenor",
        .description = help_texts::prolog(in.version),
        .epilog = help_texts::epilog(),
        .formatter = core::args::Formatter::RawText,
        .add_help = false,
        .groups = {titled("required", "Required arguments"), titled("optional", "Optional arguments"),
                   titled("basic", "Basic options"), titled("intermediate", "Intermediate options"),
                   titled("advanced", "Advanced options"), Group{.key = "experimental"},
                   Group{.key = "quvenor_only"}, Group{.key = "deprecated"}}};
    for (const Option& o : entries) spec.arguments.push_back(o.argument);
    return spec;
}

Args fill(const std::vector<Option>& entries, const Value& ns) {
    Args a;
    for (const Option& o : entries) {
        const std::string& dest = o.argument.dest.empty() ? o.argument.flags.front() : o.argument.dest;
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                    auto& field = a.*member;
                    field = {};
                    assign(field, ns[dest]);
                }
            },
            o.member);
    }
    return a;
}

}  // namespace

std::vector<OwnCheck> own_checks() { return entries(TableInputs{}).checks; }

core::args::Spec option_table(const TableInputs& in) { return spec_of(in, entries(in).rows); }

Args to_args(const Value& ns) { return fill(entries(TableInputs{}).rows, ns); }

Args parse(const TableInputs& inputs, const std::vector<std::string>& words, std::ostream& out,
           std::ostream& err) {
    const std::vector<Option> table = entries(inputs).rows;
    const core::args::Parser parser(spec_of(inputs, table));
    return fill(table, parser.parse(words, out, err));
}

void parse_into(Args& args, const TableInputs& inputs, const std::vector<std::string>& words,
                std::ostream& out, std::ostream& err) {
    args = parse(inputs, words, out, err);
}

std::size_t input_position(const TableInputs& inputs, const std::vector<std::string>& words,
                           std::size_t index) {
    std::ostringstream ignored;
    const std::vector<std::string> taken = parse(inputs, words, ignored, ignored).input;
    if (index >= taken.size()) return words.size();
    const std::string& input = taken[index];
    // "-" alone is always a positional word; so is any word of another shape the parser took as one.
    const std::string stand_in = input.starts_with("-") ? "-" : "\x01";
    if (input == stand_in) return words.size();
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] != input) continue;
        std::vector<std::string> trial = words;
        trial[k] = stand_in;
        try {
            const Args parsed = parse(inputs, trial, ignored, ignored);
            if (parsed.input.size() > index && parsed.input[index] == stand_in) return k;
        } catch (const core::ExitRequest&) {
        }
    }
    return words.size();
}

Args tovrel_argparse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    TableInputs inputs;
    inputs.version = version::get_version();
    inputs.version_entry = version::get_version();
    probes::canExe();  // asked at its place in a run's probes; -l is hidden whatever it answers
    inputs.can_local = probes::canLocal();
    inputs.server = QUVENOR_SERVER;
    inputs.port = core::service_port();
    return parse(inputs, words, out, err);
}

}  // namespace quvenor::frontend::options
