// The append action against Python's argparse: the same table parses the same command lines into
// the same namespace.
#include <gtest/gtest.h>

#include <sstream>

#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::core::args {
namespace {

// Both sides produce one namespace repr per command line, in the same order, and the joined texts
// are compared in one go. Our side has no catch, so each line must parse without an exit.
TEST(ArgsAppend, CollectsEveryOccurrenceAsArgparseDoes) {
    const Parser parser({.prog = "p",
                         .arguments = {{.flags = {"-force"}, .action = Action::Append},
                                       {.flags = {"-n"}, .action = Action::Append, .type = Type::Int},
                                       {.flags = {"-d"}, .action = Action::Append,
                                        .default_value = Value::list({"x"})}}});
    // The empty line shows the unset fields: None for -force and -n, the list ['x'] for -d. Given
    // values are added after a default list, so "-d y -d z" yields ['x', 'y', 'z']. -fo is a
    // shortened -force, and -2 counts as a value because no option here looks like a negative
    // number.
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-force", "a=1"}, {"-force", "a=1", "-force=b", "-fo", "c"}, {"-n", "1", "-n", "-2"}, {"-d", "y", "-d", "z"}};
    std::string script =
        "import argparse, sys, json\n"
        "p = argparse.ArgumentParser(prog='p')\n"
        "p.add_argument('-force', action='append')\n"
        "p.add_argument('-n', action='append', type=int)\n"
        "p.add_argument('-d', action='append', default=['x'])\n"
        "for words in json.loads(sys.stdin.read()):\n"
        "    print(repr(vars(p.parse_args(words))))\n";
    std::string input = "[";
    std::string ours;
    for (const auto& words : lines) {
        std::ostringstream out, err;
        ours += py::repr(parser.parse(words, out, err)) + "\n";
        std::string list;
        // Words are quoted for JSON without escaping, so none may contain a quote, a backslash or
        // a control character.
        for (const auto& w : words) list += (list.empty() ? "" : ", ") + std::string("\"") + w + "\"";
        input += (input.size() > 1 ? ", [" : "[") + list + "]";
    }
    input += "]";
    EXPECT_EQ(ours, testing::python(script, input));
}

TEST(ArgsAppend, RefusesNargsZeroLikeArgparse) {
    try {
        // The table is checked on construction, so the error comes before any parse.
        Parser parser({.prog = "p", .arguments = {{.flags = {"-x"}, .action = Action::Append, .nargs = Nargs(0)}}});
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "nargs for append actions must be != 0; if arg strings are not supplying the value to "
                  "append, the append const action may be more appropriate");
    }
}

}  // namespace
}  // namespace quvenor::core::args
