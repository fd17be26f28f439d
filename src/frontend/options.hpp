// quvenor's option table: its entries, each with its group, help text and own checks, and the
// parse of the process's own words into `Args` (frontend/args.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/service_port.hpp"
#include "core/args.hpp"
#include "core/value.hpp"

namespace quvenor::frontend::options {

// The values of the options, one member each (frontend/args.hpp, which only the files that read or
// set an option include).
struct Args;

// The member of Args that an entry fills; none for help and version.
using Member = std::variant<std::monostate, std::vector<std::string> Args::*, bool Args::*, std::string Args::*,
                            std::optional<std::string> Args::*, std::int64_t Args::*, core::Value Args::*>;

// The part of an option's range that one of its checks guards.
enum class Bound { lower, upper, none };

// The end of an option's range that a bound declares, in the option's own units: a value past it
// is refused, and with `open` the limit itself too.
struct Limit {
    double value;
    bool open = false;
};

// One option's own check of its value: `refused` tells a value the run cannot honour, or refuses
// it by throwing core::Error, whose text then goes with the message. A lower or upper bound
// declares its limit, a refusal a value word it refuses (`example`, what the tests give it);
// `option` is the option's first word.
struct OwnCheck {
    Member member;
    Bound bound;
    std::function<bool(const Args&)> refused;
    int status;
    std::string message;
    std::string option;
    std::optional<Limit> limit;
    std::optional<std::string> example;
};

// Every option's own checks, in table order and, within an entry, in the order it gives them.
std::vector<OwnCheck> own_checks();

// What the table asks of its surroundings while it is built.
struct TableInputs {
    std::string version;        // the front end's version text, for the description
    std::string version_entry;  // the same, for the version entry
    bool can_local = false;  // the default of runlocalonly
    std::string server;      // the default of server
    std::int64_t port = core::DEFAULT_SERVICE_PORT;  // the default of port
};

// The table itself.
core::args::Spec option_table(const TableInputs& inputs);

// The namespace of a parse result, member by member as the table names them.
Args to_args(const core::Value& ns);

// Parses `words` with the table. Help and version print on `out` and throw ExitRequest(0); an
// error prints the usage and "quvenor: error: ..." on `err` and throws ExitRequest(2).
Args parse(const TableInputs& inputs, const std::vector<std::string>& words, std::ostream& out,
           std::ostream& err);
// The same into `args`, for a caller that holds the options without seeing their members.
void parse_into(Args& args, const TableInputs& inputs, const std::vector<std::string>& words,
                std::ostream& out, std::ostream& err);

// The position in `words` of the word the parser takes as the input word `index` (words.size()
// when none): each word equal to that input is replaced in turn by a stand-in of the same form,
// and the parse that moves the stand-in into that place names the position.
std::size_t input_position(const TableInputs& inputs, const std::vector<std::string>& words,
                           std::size_t index);

// The table built from the build's and the machine's answers (the version asked twice, then canExe,
// whose answer leaves -l hidden either way, and canLocal), parsing `words`: the process's own words
// after the program name.
Args tovrel_argparse(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace quvenor::frontend::options
