// The call-signature texts against Python's own messages for the same calls.
#include "core/pycall.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/python_oracle.hpp"

namespace quvenor::core::py {
namespace {

// Compares by position: the n-th text here belongs to the n-th call in the script, so a new case
// has to be added at the same place in both. The three counts of too_many_positional are the
// fewest and the most positional arguments the function accepts and the number given. For example,
// 1, 3, 4 stands for f(a, b=1, c=2) called with four values.
TEST(PythonCallTexts, EqualPythonsMessages) {
    const std::vector<std::string> ours = {
        missing_positional("f", {"a"}),
        missing_positional("f", {"a", "b"}),
        missing_positional("f", {"a", "b", "c"}),
        too_many_positional("f", 1, 1, 2),
        too_many_positional("f", 2, 2, 3),
        too_many_positional("f", 0, 0, 1),
        too_many_positional("f", 1, 3, 4),
        too_many_positional("f", 0, 1, 2),
        unexpected_keyword("f", "x"),
        multiple_values("f", "a"),
    };
    // The same calls in Python, one message per line.
    const std::string script = R"(
def call(f, *a, **k):
    try:
        f(*a, **k)
    except TypeError as e:
        print(e)
def f(a, b, c): pass
call(f, b=1, c=2); call(f, c=2); call(f)
def f(a): pass
call(f, 1, 2)
def f(a, b): pass
call(f, 1, 2, 3)
def f(): pass
call(f, 1)
def f(a, b=1, c=2): pass
call(f, 1, 2, 3, 4)
def f(a=1): pass
call(f, 1, 2)
def f(a): pass
call(f, x=1)
call(f, 1, a=2)
)";
    std::istringstream expected(quvenor::testing::python(script));
    for (const std::string& text : ours) {
        std::string line;
        // If Python printed fewer messages than expected, the fresh string stays empty and the
        // comparison fails.
        std::getline(expected, line);
        EXPECT_EQ(text, line);
    }
}

TEST(PythonCallTexts, BuiltinFunctionCounts) {
    // These texts are checked against literals, without running Python.
    EXPECT_EQ(no_keyword_arguments("range"), "range() takes no keyword arguments");
    EXPECT_EQ(takes_given("dict.items", "no arguments", 1), "dict.items() takes no arguments (1 given)");
    EXPECT_EQ(takes_given("strftime", "exactly 1 argument", 2), "strftime() takes exactly 1 argument (2 given)");
}

}  // namespace
}  // namespace quvenor::core::py
