#include "frontend/options.hpp"

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>

#include "cloud/service_port.hpp"
#include "frontend/help_texts.hpp"
#include "frontend/probes.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::frontend::options {

namespace {

using core::Value;
using core::args::Action;
using core::args::Argument;
using core::args::Group;
using core::args::Type;

// The Args member that an entry sets; none for help and version.
using Member = std::variant<std::monostate, std::vector<std::string> Args::*, bool Args::*, std::string Args::*,
                            std::optional<std::string> Args::*, std::int64_t Args::*, Value Args::*>;

// One entry of the table: what the parser is given, and the member of Args it fills.
struct Option {
    Argument argument;
    Member member;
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

// The table's entries, each option once: an entry names the Args member it fills, takes its default
// from that member's value in `defaults`, and a deprecated spelling is an alias of its option.
class Table {
public:
    Table(const Args& defaults, std::string hidden) : defaults_(defaults), hidden_(std::move(hidden)) {}

    template <class T>
    void add(Argument argument, T Args::*member) {
        if (argument.flags.front().front() == '-') argument.default_value = value_of(defaults_.*member);
        rows_.push_back({std::move(argument), member});
    }
    void add(Argument argument) { rows_.push_back({std::move(argument), std::monostate{}}); }

    template <class T>
    void flag(std::vector<std::string> words, std::string dest, T Args::*member, std::string help, std::string group) {
        add({.flags = std::move(words), .action = Action::StoreTrue, .help = std::move(help), .dest = std::move(dest),
             .group = std::move(group)},
            member);
    }
    template <class T>
    void value(std::vector<std::string> words, std::string dest, T Args::*member, Type type, std::string help,
               std::string group) {
        add({.flags = std::move(words), .type = type, .help = std::move(help), .dest = std::move(dest),
             .group = std::move(group)},
            member);
    }
    template <class T>
    void text(std::vector<std::string> words, std::string dest, T Args::*member, std::string help, std::string group) {
        value(std::move(words), std::move(dest), member, Type::None, std::move(help), std::move(group));
    }
    // A deprecated spelling of the option `of`: the same entry under `word`, its help hidden.
    void alias(std::string word, const std::string& of) {
        const auto it = std::find_if(rows_.begin(), rows_.end(), [&of](const Option& o) {
            return std::find(o.argument.flags.begin(), o.argument.flags.end(), of) != o.argument.flags.end();
        });
        Option copy = *it;
        copy.argument.flags = {std::move(word)};
        copy.argument.help = hidden_;
        copy.argument.group = "deprecated";
        rows_.push_back(std::move(copy));
    }

    // Aliases in order, each a deprecated word and the option it spells.
    void aliases(std::initializer_list<std::pair<std::string, std::string>> pairs) {
        for (const auto& [word, of] : pairs) alias(word, of);
    }

    std::vector<Option> take() { return std::move(rows_); }

private:
    const Args& defaults_;
    const std::string hidden_;
    std::vector<Option> rows_;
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

std::vector<Option> entries(const TableInputs& in) {
    const auto desc = help_texts::desc(in.version);
    const auto d = [&desc](const std::string& key) { return desc.at(key); };
    const std::string hidden = d("deprecated_opt");
    const Args defaults = defaults_of(in);
    Table t(defaults, hidden);
    t.add({.flags = {"input"}, .nargs = '+', .help = d("input"), .group = "required"}, &Args::input);
    t.add({.flags = {"-h"}, .action = Action::Help, .help = d("h"), .group = "optional"});
    t.add({.flags = {"-version", "--version"}, .action = Action::Version, .help = d("version"),
           .version = "quvenor " + in.version_entry, .group = "optional"});
    t.flag({"-headerless"}, "headerless", &Args::headerless, d("headerless"), "basic");
    t.text({"-target"}, "target", &Args::target, d("target"), "basic");
    t.text({"-ignorecolumns"}, "ignorecolumns", &Args::ignorecolumns, d("ignorecolumns"), "basic");
    t.add({.flags = {"-rank"}, .nargs = '?', .constant = Value(0), .type = Type::Int, .help = d("rank"),
           .dest = "attributerank", .group = "basic"},
          &Args::attributerank);
    t.flag({"-measureonly"}, "measureonly", &Args::measureonly, d("measureonly"), "basic");
    t.text({"-f"}, "forcemodel", &Args::forcemodel, d("f"), "basic");
    t.flag({"-nosplit"}, "riskoverfit", &Args::riskoverfit, d("nosplit"), "basic");
    t.value({"-split"}, "forcesplit", &Args::forcesplit, Type::Int, d("split"), "basic");
    t.value({"-nsamples"}, "nsamples", &Args::nsamples, Type::Float, d("nsamples"), "intermediate");
    t.text({"-ignoreclasses"}, "ignorelabels", &Args::ignorelabels, d("ignoreclasses"), "intermediate");
    t.text({"-usecolumns"}, "importantcolumns", &Args::importantcolumns, d("usecolumns"), "intermediate");
    t.text({"-o"}, "output", &Args::output, d("o"), "intermediate");
    t.add({.flags = {"-v"}, .action = Action::Count, .help = d("v"), .dest = "verbosity", .group = "intermediate"},
          &Args::verbosity);
    t.flag({"-q"}, "quiet", &Args::quiet, d("q"), "intermediate");
    t.flag({"-y"}, "yes", &Args::yes, d("y"), "intermediate");
    t.value({"-e"}, "effort", &Args::effort, Type::Int, d("e"), "advanced");
    t.flag({"-biasmeter"}, "biasmeter", &Args::biasmeter, d("biasmeter"), "advanced");
    t.flag({"-novalidation"}, "novalidation", &Args::novalidation, d("novalidation"), "advanced");
    t.flag({"-balance"}, "balance", &Args::balance, d("balance"), "advanced");
    t.text({"-O"}, "optimize", &Args::optimize, d("O"), "advanced");
    t.flag({"-nofun"}, "nofun", &Args::nofun, d("nofun"), "advanced");
    t.flag({"-modelonly"}, "modelonly", &Args::modelonly, d("modelonly"), "advanced");
    t.text({"-json"}, "json", &Args::json, d("json"), "advanced");
    t.text({"-l", "--language"}, "language", &Args::language, d(in.can_exe ? "language-exe" : "language"),
           "experimental");
    t.text({"-server"}, "server", &Args::server, d("server"), "quvenor_only");
    t.value({"-port"}, "port", &Args::port, Type::Int, d("port"), "quvenor_only");
    t.value({"-nc", "--nclasses"}, "nclasses", &Args::nclasses, Type::Int, d("nc"), "quvenor_only");
    t.value({"-stopat"}, "stopat", &Args::stopat, Type::Float, d("stopat"), "quvenor_only");
    t.flag({"-onnx"}, "onnx", &Args::onnx, d("onnx"), "quvenor_only");
    t.flag({"-cleanonly"}, "cleanonly", &Args::cleanonly, d("cleanonly"), "quvenor_only");
    t.text({"-cm", "--classmapping"}, "classmapping", &Args::classmapping, d("cm"), "quvenor_only");
    t.flag({"-nopriming"}, "nopriming", &Args::nopriming, hidden, "quvenor_only");
    t.alias("--help", "-h");
    t.flag({"-Wall"}, "Wall", &Args::Wall, hidden, "deprecated");
    t.flag({"-pedantic"}, "pedantic", &Args::pedantic, hidden, "deprecated");
    t.text({"-magic"}, "magic", &Args::magic, hidden, "deprecated");
    t.aliases({{"-riskoverfit", "-nosplit"}, {"--verbosity", "-v"}, {"--yes", "-y"},
               {"-importantcolumns", "-usecolumns"}, {"--quiet", "-q"}});
    t.flag({"--runlocalonly"}, "runlocalonly", &Args::runlocalonly, hidden, "deprecated");
    t.aliases({{"-ignorelabels", "-ignoreclasses"}, {"--forcemodel", "-f"}, {"--output", "-o"}, {"--effort", "-e"},
               {"--optimize", "-O"}});
    return t.take();
}

core::args::Spec spec_of(const TableInputs& in, const std::vector<Option>& entries) {
    const auto desc = help_texts::desc(in.version);
    core::args::Spec spec{
        .prog = "quvenor",
        .description = desc.at("prolog"),
        .epilog = desc.at("epilog"),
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

core::args::Spec option_table(const TableInputs& in) { return spec_of(in, entries(in)); }

Args to_args(const Value& ns) { return fill(entries(TableInputs{}), ns); }

Args parse(const TableInputs& inputs, const std::vector<std::string>& words, std::ostream& out,
           std::ostream& err) {
    const std::vector<Option> table = entries(inputs);
    const core::args::Parser parser(spec_of(inputs, table));
    return fill(table, parser.parse(words, out, err));
}

Args tovrel_argparse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    TableInputs inputs;
    inputs.version = version::get_version();
    inputs.version_entry = version::get_version();
    inputs.can_exe = probes::canExe();
    inputs.can_local = probes::canLocal();
    inputs.server = QUVENOR_SERVER;
    inputs.port = cloud::service_port();
    return parse(inputs, words, out, err);
}

}  // namespace quvenor::frontend::options
