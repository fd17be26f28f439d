// quvenor's option table as JSON, for the argparse oracle (quvenor_argparse.py), which builds
// Python's parser from it:
//
//     option_table_dump VERSION SERVER CAN_LOCAL(0|1)
//
// prints {"prog", "description", "epilog", "formatter", "add_help", "allow_abbrev", "usage"?,
// "groups": [{"key", "title"?, "description"?}], "arguments": [...]}, each argument with its
// words ("flags") and, by argparse's keyword names, only the fields the table sets: a field left
// at its default is absent, so that argparse applies its own default.
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "frontend/options.hpp"

namespace {

using namespace quvenor;
using core::Value;
using core::args::Action;

std::string action_name(Action action) {
    switch (action) {
        case Action::Store: return "store";
        case Action::StoreConst: return "store_const";
        case Action::StoreTrue: return "store_true";
        case Action::StoreFalse: return "store_false";
        case Action::Count: return "count";
        case Action::Help: return "help";
        case Action::Version: return "version";
        case Action::Append: return "append";
    }
    return "";
}

std::string type_name(core::args::Type type) {
    switch (type) {
        case core::args::Type::None: return "";
        case core::args::Type::Str: return "str";
        case core::args::Type::Int: return "int";
        case core::args::Type::Float: return "float";
    }
    return "";
}

std::string formatter_name(core::args::Formatter formatter) {
    switch (formatter) {
        case core::args::Formatter::Help: return "HelpFormatter";
        case core::args::Formatter::RawDescription: return "RawDescriptionHelpFormatter";
        case core::args::Formatter::RawText: return "RawTextHelpFormatter";
    }
    return "";
}

Value dumped(const core::args::Argument& a) {
    Value d = Value::dict({{"flags", core::List(a.flags.begin(), a.flags.end())}});
    if (a.action != Action::Store) d["action"] = action_name(a.action);
    if (a.nargs.kind() != core::args::Nargs::Kind::Single) d["nargs"] = a.nargs.value();
    if (!a.constant.is_none()) d["const"] = a.constant;
    if (a.default_value) d["default"] = *a.default_value;
    if (a.type != core::args::Type::None) d["type"] = type_name(a.type);
    if (!a.choices.empty()) d["choices"] = core::List(a.choices);
    // argparse has no such field: the oracle refuses the table rather than judge it without it.
    if (a.minimum) d["minimum"] = *a.minimum;
    if (a.required) d["required"] = true;
    if (!a.help.empty()) d["help"] = a.help;
    if (a.metavar) d["metavar"] = *a.metavar;
    if (!a.dest.empty()) d["dest"] = a.dest;
    if (a.action == Action::Version) d["version"] = a.version;
    if (!a.group.empty()) d["group"] = a.group;
    return d;
}

Value dumped(const core::args::Spec& spec) {
    core::List groups;
    for (const core::args::Group& g : spec.groups) {
        Value group = Value::dict({{"key", g.key}});
        if (g.title) group["title"] = *g.title;
        if (!g.description.empty()) group["description"] = g.description;
        groups.push_back(group);
    }
    core::List arguments;
    for (const core::args::Argument& a : spec.arguments) arguments.push_back(dumped(a));
    Value d = Value::dict({{"prog", spec.prog},
                           {"description", spec.description},
                           {"epilog", spec.epilog},
                           {"formatter", formatter_name(spec.formatter)},
                           {"add_help", spec.add_help},
                           {"allow_abbrev", spec.allow_abbrev},
                           {"groups", groups},
                           {"arguments", arguments}});
    if (spec.usage) d["usage"] = *spec.usage;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string can_local = argc == 4 ? argv[3] : "";
    if (can_local != "0" && can_local != "1") {
        std::cerr << "usage: option_table_dump VERSION SERVER CAN_LOCAL(0|1)\n";
        return 2;
    }
    const frontend::options::TableInputs inputs{
        .version = argv[1], .version_entry = argv[1], .can_local = can_local == "1", .server = argv[2]};
    std::cout << core::json::dumps(dumped(frontend::options::option_table(inputs))) << "\n";
    return 0;
}
