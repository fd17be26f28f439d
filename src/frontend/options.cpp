#include "frontend/options.hpp"

#include <map>

#include "frontend/help_texts.hpp"
#include "frontend/probes.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::frontend::options {

namespace {

using core::Value;
using core::args::Action;
using core::args::Argument;
using core::args::Group;
using core::args::SUPPRESS;
using core::args::Type;

Argument flag(std::vector<std::string> words, std::string dest, std::string help, std::string group) {
    return {.flags = std::move(words), .action = Action::StoreTrue, .help = std::move(help),
            .dest = std::move(dest), .group = std::move(group)};
}

Argument value(std::vector<std::string> words, std::string dest, Type type, Value fallback, std::string help,
               std::string group) {
    return {.flags = std::move(words), .default_value = std::move(fallback), .type = type,
            .help = std::move(help), .dest = std::move(dest), .group = std::move(group)};
}

Argument text(std::vector<std::string> words, std::string dest, Value fallback, std::string help,
              std::string group) {
    return value(std::move(words), std::move(dest), Type::None, std::move(fallback), std::move(help),
                 std::move(group));
}

Argument counter(std::vector<std::string> words, std::string help, std::string group) {
    return {.flags = std::move(words), .action = Action::Count, .default_value = Value(1),
            .help = std::move(help), .dest = "verbosity", .group = std::move(group)};
}

Group titled(std::string key, const std::string& title) {
    return {.key = std::move(key), .title = help_texts::bold(title)};
}

}  // namespace

core::args::Spec option_table(const TableInputs& in) {
    const auto desc = help_texts::desc(in.version);
    const auto d = [&desc](const std::string& key) { return desc.at(key); };
    const std::string hidden = d("deprecated_opt");
    return {
        .prog = "quvenor",
        .description = d("prolog"),
        .epilog = d("epilog"),
        .formatter = core::args::Formatter::RawText,
        .add_help = false,
        .groups = {titled("required", "Required arguments"), titled("optional", "Optional arguments"),
                   titled("basic", "Basic options"), titled("intermediate", "Intermediate options"),
                   titled("advanced", "Advanced options"), Group{.key = "experimental"},
                   Group{.key = "quvenor_only"}, Group{.key = "deprecated"}},
        .arguments = {
            {.flags = {"input"}, .nargs = '+', .help = d("input"), .group = "required"},
            {.flags = {"-h"}, .action = Action::Help, .help = d("h"), .group = "optional"},
            {.flags = {"-version", "--version"}, .action = Action::Version, .help = d("version"),
             .version = "quvenor " + in.version_entry, .group = "optional"},
            flag({"-headerless"}, "headerless", d("headerless"), "basic"),
            text({"-target"}, "target", "", d("target"), "basic"),
            text({"-ignorecolumns"}, "ignorecolumns", "", d("ignorecolumns"), "basic"),
            {.flags = {"-rank"}, .nargs = '?', .constant = Value(0), .default_value = Value(-1),
             .type = Type::Int, .help = d("rank"), .dest = "attributerank", .group = "basic"},
            flag({"-measureonly"}, "measureonly", d("measureonly"), "basic"),
            text({"-f"}, "forcemodel", Value(), d("f"), "basic"),
            flag({"-nosplit"}, "riskoverfit", d("nosplit"), "basic"),
            value({"-split"}, "forcesplit", Type::Int, Value(-1), d("split"), "basic"),
            value({"-nsamples"}, "nsamples", Type::Float, Value(0), d("nsamples"), "intermediate"),
            text({"-ignoreclasses"}, "ignorelabels", "", d("ignoreclasses"), "intermediate"),
            text({"-usecolumns"}, "importantcolumns", "", d("usecolumns"), "intermediate"),
            text({"-o"}, "output", "a.py", d("o"), "intermediate"),
            counter({"-v"}, d("v"), "intermediate"),
            flag({"-q"}, "quiet", d("q"), "intermediate"),
            flag({"-y"}, "yes", d("y"), "intermediate"),
            value({"-e"}, "effort", Type::Int, Value(1), d("e"), "advanced"),
            flag({"-biasmeter"}, "biasmeter", d("biasmeter"), "advanced"),
            flag({"-novalidation"}, "novalidation", d("novalidation"), "advanced"),
            flag({"-balance"}, "balance", d("balance"), "advanced"),
            text({"-O"}, "optimize", "all", d("O"), "advanced"),
            flag({"-nofun"}, "nofun", d("nofun"), "advanced"),
            flag({"-modelonly"}, "modelonly", d("modelonly"), "advanced"),
            text({"-json"}, "json", Value(), d("json"), "advanced"),
            text({"-l", "--language"}, "language", "py", d(in.can_exe ? "language-exe" : "language"),
                 "experimental"),
            text({"-server"}, "server", in.server, d("server"), "quvenor_only"),
            value({"-port"}, "port", Type::Int, Value(8080), d("port"), "quvenor_only"),
            value({"-nc", "--nclasses"}, "nclasses", Type::Int, Value(0), d("nc"), "quvenor_only"),
            value({"-stopat"}, "stopat", Type::Float, Value(100), d("stopat"), "quvenor_only"),
            flag({"-onnx"}, "onnx", d("onnx"), "quvenor_only"),
            flag({"-cleanonly"}, "cleanonly", d("cleanonly"), "quvenor_only"),
            text({"-cm", "--classmapping"}, "classmapping", "{}", d("cm"), "quvenor_only"),
            flag({"-nopriming"}, "nopriming", d("deprecated_opt"), "quvenor_only"),
            {.flags = {"--help"}, .action = Action::Help, .help = hidden, .group = "deprecated"},
            flag({"-Wall"}, "Wall", hidden, "deprecated"),
            flag({"-pedantic"}, "pedantic", hidden, "deprecated"),
            text({"-magic"}, "magic", "", hidden, "deprecated"),
            flag({"-riskoverfit"}, "riskoverfit", hidden, "deprecated"),
            counter({"--verbosity"}, hidden, "deprecated"),
            flag({"--yes"}, "yes", hidden, "deprecated"),
            text({"-importantcolumns"}, "importantcolumns", "", hidden, "deprecated"),
            flag({"--quiet"}, "quiet", hidden, "deprecated"),
            {.flags = {"--runlocalonly"}, .action = Action::StoreTrue, .default_value = Value(in.can_local),
             .help = hidden, .dest = "runlocalonly", .group = "deprecated"},
            text({"-ignorelabels"}, "ignorelabels", "", hidden, "deprecated"),
            text({"--forcemodel"}, "forcemodel", Value(), hidden, "deprecated"),
            text({"--output"}, "output", "a.py", hidden, "deprecated"),
            value({"--effort"}, "effort", Type::Int, Value(1), hidden, "deprecated"),
            text({"--optimize"}, "optimize", "all", hidden, "deprecated"),
        }};
}

Args to_args(const Value& ns) {
    const auto str = [&ns](const char* key) { return ns[key].as_str(); };
    const auto opt = [&ns](const char* key) -> std::optional<std::string> {
        if (ns[key].is_none()) return std::nullopt;
        return ns[key].as_str();
    };
    const auto flag = [&ns](const char* key) { return ns[key].truthy(); };
    const auto num = [&ns](const char* key) { return ns[key].as_int(); };
    Args a;
    for (const Value& word : ns["input"].as_list()) a.input.push_back(word.as_str());
    a.headerless = flag("headerless");
    a.target = str("target");
    a.ignorecolumns = str("ignorecolumns");
    a.attributerank = num("attributerank");
    a.measureonly = flag("measureonly");
    a.forcemodel = opt("forcemodel");
    a.riskoverfit = flag("riskoverfit");
    a.forcesplit = num("forcesplit");
    a.nsamples = ns["nsamples"];
    a.ignorelabels = str("ignorelabels");
    a.importantcolumns = str("importantcolumns");
    a.output = str("output");
    a.verbosity = num("verbosity");
    a.quiet = flag("quiet");
    a.yes = flag("yes");
    a.effort = num("effort");
    a.biasmeter = flag("biasmeter");
    a.novalidation = flag("novalidation");
    a.balance = flag("balance");
    a.optimize = ns["optimize"];
    a.nofun = flag("nofun");
    a.modelonly = flag("modelonly");
    a.json = opt("json");
    a.language = str("language");
    a.server = str("server");
    a.port = num("port");
    a.nclasses = num("nclasses");
    a.stopat = ns["stopat"];
    a.onnx = flag("onnx");
    a.cleanonly = flag("cleanonly");
    a.classmapping = str("classmapping");
    a.nopriming = flag("nopriming");
    a.Wall = flag("Wall");
    a.pedantic = flag("pedantic");
    a.magic = str("magic");
    a.runlocalonly = flag("runlocalonly");
    return a;
}

Args parse(const TableInputs& inputs, const std::vector<std::string>& words, std::ostream& out,
           std::ostream& err) {
    const core::args::Parser parser(option_table(inputs));
    return to_args(parser.parse(words, out, err));
}

Args tovrel_argparse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    TableInputs inputs;
    inputs.version = version::get_version();
    inputs.version_entry = version::get_version();
    inputs.can_exe = probes::canExe();
    inputs.can_local = probes::canLocal();
    inputs.server = QUVENOR_SERVER;
    return parse(inputs, words, out, err);
}

}  // namespace quvenor::frontend::options
