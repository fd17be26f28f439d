// The command-line option parser of `quvenor` and of every compute command. It follows the
// rules and the help layout of Python 3.11's argparse, driven by one table (`Spec`): a struct per
// argument that is at once the source of parsing, of value checks and of the -h text.
//
//     const args::Parser parser({
//         .prog = "capacity",
//         .description = "System meter",
//         .arguments = {{.flags = {"-inputfile"}, .help = "Use inputfile rather than stdin"},
//                       {.flags = {"-json"}, .action = args::Action::StoreTrue}}});
//     core::Value ns = parser.parse(argv, io.out, io.err);   // a Dict: dest -> value
//
// A usage error prints the usage and "prog: error: ..." on `err` and throws ExitRequest{2};
// -h and a version option print on `out` and throw ExitRequest{0}. A field whose default is
// SUPPRESS and that no option set is absent from the namespace.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace quvenor::core::args {

// As a help text: the argument is hidden (neither in the help nor in the usage).
// As a default: the field stays absent unless an option sets it.
inline const std::string SUPPRESS = "==SUPPRESS==";

// Append: each occurrence adds its value to a list (a copy of the default when that is a list).
enum class Action { Store, StoreConst, StoreTrue, StoreFalse, Count, Help, Version, Append };

// The conversion of a value word. None keeps the word as it is (no type given).
enum class Type { None, Str, Int, Float };

// How many value words an argument takes: one value (the default), '?', '*', '+' or exactly N
// (a list of N values).
class Nargs {
  public:
    enum class Kind { Single, Optional, ZeroOrMore, OneOrMore, Exactly };

    Nargs() = default;
    Nargs(char symbol);  // '?', '*' or '+'; anything else is a ValueError
    Nargs(int count);    // exactly `count` words
    Kind kind() const noexcept { return kind_; }
    int count() const noexcept { return count_; }
    // The value of argparse's `nargs` attribute: None, '?', '*', '+' or the count.
    Value value() const;

  private:
    Kind kind_ = Kind::Single;
    int count_ = 1;
};

// One argument. Fields left alone take argparse's defaults: the dest comes from the first long
// option word (else the first option word) with '-' turned into '_', or is the positional's name;
// the default is None (False for StoreTrue, True for StoreFalse, SUPPRESS for Help and Version).
struct Argument {
    // Option words ("-e", "--effort"), or the one name of a positional.
    std::vector<std::string> flags = {};
    Action action = Action::Store;
    Nargs nargs = {};
    Value constant = {};                      // StoreConst, and Store with nargs '?'
    std::optional<Value> default_value = {};  // a text default is converted by `type` when used
    Type type = Type::None;
    std::vector<Value> choices = {};  // empty: any value
    // The smallest value of an Int or Float argument; a smaller value or NaN is a usage error.
    std::optional<Value> minimum = {};
    bool required = false;            // options only; positionals are required by their nargs
    std::string help = {};            // SUPPRESS hides the argument
    std::optional<std::string> metavar = {};
    std::string dest = {};
    std::string version = {};  // the text a Version argument prints
    std::string group = {};    // key of a Group of the argument table; empty: the parser's own groups
};

struct Group {
    std::string key = {};
    std::optional<std::string> title = {};  // no title: no heading line
    std::string description = {};
};

enum class Formatter {
    Help,            // help texts and descriptions are re-wrapped to the width
    RawDescription,  // descriptions and epilog kept as written
    RawText,         // help texts kept as written too (line breaks only)
};

struct Spec {
    std::string prog = {};
    std::optional<std::string> usage = {};  // replaces the generated usage; "%(prog)s" is expanded
    std::string description = {};
    std::string epilog = {};
    Formatter formatter = Formatter::Help;
    bool add_help = true;  // the automatic -h/--help
    bool allow_abbrev = true;
    std::vector<Group> groups = {};  // in help order, after "positional arguments" and "options"
    std::vector<Argument> arguments = {};  // in table order: the order of the usage and of parsing
};

class Parser {
  public:
    // Checks the table; a malformed one (conflicting option words, a store with nargs 0, an
    // unknown group, ...) is a ValueError or TypeError with argparse's text.
    explicit Parser(Spec spec);

    // Parses the words after the program name into a Dict of dest -> value, in the order in which
    // the fields were first set.
    Value parse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) const;

    // The help screen and the usage block at the current text width: COLUMNS, else the width of
    // the terminal on standard output, else 80; minus 2.
    std::string format_help() const;
    std::string format_usage() const;

  private:
    struct ResolvedGroup {
        std::optional<std::string> title;
        std::string description;
        std::vector<std::size_t> actions;
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    void add(Argument argument);
    std::size_t find_option(std::string_view word) const;  // npos when unknown
    std::string format_version(const Argument& action) const;

    Spec spec_;                      // its arguments live on, resolved, in actions_
    std::vector<Argument> actions_;  // dest, nargs, default and required filled in
    std::vector<ResolvedGroup> groups_;
    std::vector<std::pair<std::string, std::size_t>> option_words_;  // in registration order
    bool has_negative_number_options_ = false;

    friend class ParseRun;
    friend class HelpLayout;
};

// Helpers of the parser, shared by its source files.
namespace detail {

// The parts joined by the separator, as Python's separator.join(parts).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// How errors name an argument: its option words joined by "/", else its metavar or dest.
std::string action_name(const Argument& action);

// The white space of textwrap and of argparse's clean-up: ASCII blank, tab and line ends.
bool is_ascii_space(char32_t c);

// Python's textwrap.wrap(text, width) and textwrap.fill(text, width, initial_indent=indent,
// subsequent_indent=indent) with their default settings, for a text whose white space is
// already single blanks (as argparse hands it over).
std::vector<std::string> wrap(std::string_view text, int width);
std::string fill(std::string_view text, int width, const std::string& indent);

// Python's str.splitlines(), with or without the line ends.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// text % mapping as argparse expands its texts: "%%" and "%(name)<spec>" forms. A missing name
// is a KeyError, another form a ValueError.
std::string expand(std::string_view text, const Dict& mapping);

// argparse's test for words that look like negative numbers ("-5", "-.5", "-1.25").
bool looks_like_negative_number(std::string_view word);

// The help formatter's width: the terminal's columns (COLUMNS, else the terminal on standard
// output, else 80) minus 2.
int text_width();

}  // namespace detail

}  // namespace quvenor::core::args
