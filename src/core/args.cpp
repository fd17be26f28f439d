// The option table: resolving each argument (dest, nargs, defaults) and checking the table.
#include "core/args.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::args {

// Resolves the argument table into the form that parsing and the help screen read. The Parser
// constructor lays down two built-in groups and then the table's own, and passes the arguments one
// by one to add(), the automatic -h/--help first. add() fills in dest, required, nargs, constant
// and default, and throws ValueError or TypeError on a malformed entry. It then files the
// argument's index under its option words and in one group. These indices point into actions_,
// which grows by appending, so they stay valid.
Nargs::Nargs(char symbol) {
    switch (symbol) {
        case '?':
            kind_ = Kind::Optional;
            break;
        case '*':
            kind_ = Kind::ZeroOrMore;
            break;
        case '+':
            kind_ = Kind::OneOrMore;
            break;
        default:
            throw ValueError("invalid nargs value");
    }
}

// Zero passes here and stands for an argument without value words; add() refuses it for Store and
// Append.
Nargs::Nargs(int count) : kind_(Kind::Exactly), count_(count) {
    if (count < 0) throw ValueError("invalid nargs value");
}

Value Nargs::value() const {
    switch (kind_) {
        case Kind::Single:
            return Value();
        case Kind::Optional:
            return "?";
        case Kind::ZeroOrMore:
            return "*";
        case Kind::OneOrMore:
            return "+";
        case Kind::Exactly:
            break;
    }
    return count_;
}

Parser::Parser(Spec spec) : spec_(std::move(spec)) {
    // add() counts on these positions: 0 for positionals, 1 for options, and 2 + k for the k-th
    // group of the table. All groups must therefore exist before the first add().
    groups_.push_back({"positional arguments", "", {}});
    groups_.push_back({"options", "", {}});
    for (const Group& group : spec_.groups) {
        groups_.push_back({group.title, group.description, {}});
    }
    std::vector<Argument> arguments = std::move(spec_.arguments);
    spec_.arguments.clear();
    if (spec_.add_help) {
        // Registered before the table's arguments, so a table entry that also claims -h or --help
        // is the one reported as conflicting.
        add({.flags = {"-h", "--help"},
             .action = Action::Help,
             .default_value = Value(SUPPRESS),
             .help = "show this help message and exit"});
    }
    for (Argument& argument : arguments) add(std::move(argument));
}

void Parser::add(Argument a) {
    if (a.flags.empty() || a.flags[0].empty()) {
        throw TypeError("an argument needs a name or option words");
    }
    // Two or more words are read as option words, so {"a", "b"} fails in the loop below for its
    // missing dash.
    const bool positional = a.flags.size() == 1 && a.flags[0][0] != '-';
    if (positional) {
        if (!a.dest.empty()) throw ValueError("dest supplied twice for positional argument");
        if (a.required) throw TypeError("'required' is an invalid argument for positionals");
        const auto kind = a.nargs.kind();
        // '?' is not required, '*' is required only when the table gives no default, and the other
        // kinds are required. This must run before the end of the checks, where a missing default
        // is replaced by None.
        a.required = (kind != Nargs::Kind::Optional && kind != Nargs::Kind::ZeroOrMore) ||
                     (kind == Nargs::Kind::ZeroOrMore && !a.default_value);
        a.dest = a.flags[0];
        // From here on an empty flags list is what marks a positional, for parsing and for the
        // help alike.
        a.flags.clear();
    } else {
        for (const std::string& word : a.flags) {
            if (word.empty() || word[0] != '-') {
                throw ValueError("invalid option string " + py::repr_str(word) +
                                 ": must start with a character '-'");
            }
        }
        if (a.dest.empty()) {
            // {"-n", "--dry-run"} gives the dest "dry_run"; {"-n"} alone gives "n".
            auto long_word = std::find_if(a.flags.begin(), a.flags.end(), [](const auto& w) {
                return w.size() > 1 && w[1] == '-';
            });
            const std::string& word = long_word != a.flags.end() ? *long_word : a.flags[0];
            // A word made of dashes gives npos; min() turns that into size(), so substr() returns
            // an empty text instead of throwing.
            std::string dest = word.substr(std::min(word.find_first_not_of('-'), word.size()));
            if (dest.empty()) {
                throw ValueError("dest= is required for options like " +
                                 py::repr_str(a.flags.back()));
            }
            std::replace(dest.begin(), dest.end(), '-', '_');
            a.dest = dest;
        }
    }

    switch (a.action) {
        case Action::Store:
        case Action::Append:
            if (a.nargs.kind() == Nargs::Kind::Exactly && a.nargs.count() == 0) {
                throw ValueError(a.action == Action::Store
                                     ? "nargs for store actions must be != 0; if you have nothing to store, "
                                       "actions such as store true or store const may be more appropriate"
                                     : "nargs for append actions must be != 0; if arg strings are not "
                                       "supplying the value to append, the append const action may be more "
                                       "appropriate");
            }
            if (!a.constant.is_none() && a.nargs.kind() != Nargs::Kind::Optional) {
                throw ValueError("nargs must be '?' to supply const");
            }
            break;
        case Action::StoreTrue:
        case Action::StoreFalse:
            a.constant = a.action == Action::StoreTrue;
            // StoreTrue stores true and so defaults to false; a default from the table takes
            // precedence.
            if (!a.default_value) a.default_value = !a.constant.as_bool();
            break;
        case Action::Help:
        case Action::Version:
            if (!a.default_value) a.default_value = Value(SUPPRESS);
            if (a.action == Action::Version && a.help.empty()) {
                a.help = "show program's version number and exit";
            }
            break;
        case Action::StoreConst:
        case Action::Count:
            break;
    }
    if (a.action != Action::Store && a.action != Action::Append) {
        if (a.nargs.kind() != Nargs::Kind::Single) {
            throw TypeError("this action takes no nargs: it consumes no value words");
        }
        // Count 0 is how matching, usage and help recognise an argument without values.
        a.nargs = Nargs(0);
    }
    // Later code dereferences default_value without a test, so it must hold a value from here on.
    if (!a.default_value) a.default_value = Value();

    std::vector<std::string> conflicts;
    for (const std::string& word : a.flags) {
        // The argument's own words are registered further down, so this compares them with those
        // of earlier arguments.
        if (find_option(word) != npos) conflicts.push_back(word);
    }
    if (!conflicts.empty()) {
        throw ValueError("argument " + detail::action_name(a) + ": conflicting option string" +
                         (conflicts.size() > 1 ? "s: " : ": ") + detail::join(conflicts, ", "));
    }

    std::size_t group = positional ? 0 : 1;
    if (!a.group.empty()) {
        auto it = std::find_if(spec_.groups.begin(), spec_.groups.end(),
                               [&](const Group& g) { return g.key == a.group; });
        if (it == spec_.groups.end()) throw ValueError("unknown argument group " + a.group);
        group = 2 + static_cast<std::size_t>(it - spec_.groups.begin());
    }

    // Taken before the push_back below, so it is the place the argument will get in actions_.
    const std::size_t index = actions_.size();
    for (const std::string& word : a.flags) {
        option_words_.emplace_back(word, index);
        // With an option such as "-1" in the table, the parser no longer takes an unknown "-5" for
        // a value.
        if (detail::looks_like_negative_number(word)) has_negative_number_options_ = true;
    }
    groups_[group].actions.push_back(index);
    actions_.push_back(std::move(a));
}

namespace detail {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string action_name(const Argument& action) {
    if (!action.flags.empty()) return join(action.flags, "/");
    if (action.metavar && *action.metavar != SUPPRESS) return *action.metavar;
    return action.dest;
}

}  // namespace detail

std::size_t Parser::find_option(std::string_view word) const {
    for (const auto& [option, index] : option_words_) {
        if (option == word) return index;
    }
    return npos;
}

}  // namespace quvenor::core::args
