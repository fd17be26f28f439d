/*
 * Checks how the session part of the run report stores, strips, merges and logs values. The tests
 * store values through session, command and set_exit_code, read them back through the getters and
 * compare their JSON or Python text, and most also check the records in log. Expected results for
 * white space come from a real Python interpreter, the others are written out. The order of keys
 * counts throughout, since whole JSON texts are compared.
 */
#include "runreport/session.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "run_fixture.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::runreport {
namespace {

using Session = RunFixture;
using core::Value;

TEST_F(Session, TextsLoseTrailingWhiteSpaceByPythonsRule) {
    const std::vector<std::string> texts = {
        "  two leading, one trailing \n", "\t\v\f\r\n \x1c\x1d\x1e\x1f", "a\u0085\u00a0\u1680\u2000\u2028\u202f\u3000",
        "zero width stays\u200b", "no break\u00a0 inside", "", "\u00a0",
    };
    // One Python process handles all texts. The separator is \x01 because the texts themselves
    // hold newlines and \x1c to \x1f. Each text is followed by one, so the script drops the empty
    // piece after the last.
    std::string joined;
    for (const auto& t : texts) joined += t + '\x01';
    std::string expected = testing::python(
        "import sys\n"
        "texts = sys.stdin.buffer.read().decode().split('\\x01')[:-1]\n"
        "sys.stdout.buffer.write(''.join(t.rstrip() + '\\x01' for t in texts).encode())\n",
        joined);
    std::string stored;
    for (const auto& t : texts) {
        session("text", t);
        stored += get_session_value("text").as_str() + '\x01';
    }
    EXPECT_EQ(stored, expected);
    // The record shows the stripped text: one space after the colon, then the two leading spaces,
    // and nothing after "trailing".
    EXPECT_NE(log.find("DEBUG session.cpp session info - text:   two leading, one trailing\n"), std::string::npos) << log;
}

TEST_F(Session, MappingsMergeOnlyIntoASetValue) {
    struct Case {
        const char* old_value;
        const char* new_value;
        const char* stored;
        const char* error_line;  // "" for none
    };
    // Where both mappings hold a key, nested mappings merge and lists are joined, old items first:
    // ["b"] and ["a"] give ["b", "a"]. Any other pair here becomes null and logs the two type
    // names, even two ints as in 2 and 1. A set value that is no mapping becomes null as a whole
    // when a mapping arrives.
    const Case cases[] = {
        {R"({"recommendations": {"notes": ["b"], "warnings": []}, "instances": 10})",
         R"({"recommendations": {"notes": ["a"]}})",
         R"({"recommendations": {"notes": ["b", "a"], "warnings": []}, "instances": 10})", ""},
        {R"({"a": 2})", R"({"a": 1})", R"({"a": null})", "int int"},
        {R"("text")", R"({"x": 1})", "null", "str dict"},
        {R"([1])", R"({"x": 1})", "null", "list dict"},
        {R"({"a": {"b": "s"}, "c": true})", R"({"a": {"b": 1.5}, "c": null})", R"({"a": {"b": null}, "c": null})",
         "str float\nERROR session.cpp merging two things.. bool NoneType"},
        {R"({"a": 1})", "{}", R"({"a": 1})", ""},
        // Keys in both in the old order, then the old's own, then the new's own.
        {R"({"b": {"x": 1}, "a": [1], "c": 2})", R"({"d": 3, "a": [2], "b": {"y": 2}})",
         R"({"b": {"x": 1, "y": 2}, "a": [1, 2], "c": 2, "d": 3})", ""},
        // Not set: no merge.
        {"0", R"({"x": 1})", R"({"x": 1})", ""},
        {"0.0", R"({"x": 1})", R"({"x": 1})", ""},
        {"false", R"({"x": 1})", R"({"x": 1})", ""},
        {R"("")", R"({"x": 1})", R"({"x": 1})", ""},
        {"[]", R"({"x": 1})", R"({"x": 1})", ""},
        {"{}", R"({"x": 1})", R"({"x": 1})", ""},
        {"null", R"({"x": 1})", R"({"x": 1})", ""},
        // Lists replace at the top level.
        {"[1]", "[2]", "[2]", ""},
        {R"({"a": 1})", "[2]", "[2]", ""},
    };
    for (const auto& c : cases) {
        FreshRunReport fresh;
        session("k", core::json::parse(c.old_value));
        // Drops the record of storing the old value, so only the second call is compared.
        log.clear();
        Value new_value = core::json::parse(c.new_value);
        session("k", new_value);
        EXPECT_EQ(core::json::dumps(get_session_value("k")), c.stored) << c.old_value << " + " << c.new_value;
        // The prefix is added once, so the case with two errors carries the second prefix in its
        // own text.
        std::string error = *c.error_line ? "ERROR session.cpp merging two things.. " + std::string(c.error_line) + "\n" : "";
        // The info line comes after the errors and shows the value as passed in, not the merged
        // result.
        EXPECT_EQ(log, error + "DEBUG session.cpp session info - k: " + core::py::str(new_value) + "\n")
            << c.old_value << " + " << c.new_value;
    }
}

TEST_F(Session, InfoLineShowsPythonStrAndKeysKeepTheirFirstPlace) {
    // Covers the spellings in which Python differs from JSON: None, True and single quotes.
    session("b", core::json::parse(R"({"a": 1, "t": "x", "n": null, "l": [true, 1.0, 1e+16]})"));
    session("a", 1);
    // The new value is no mapping, so it replaces the old one without a merge, and "b" stays ahead
    // of "a" in the JSON below.
    session("b", 2);
    EXPECT_EQ(log,
              "DEBUG session.cpp session info - b: {'a': 1, 't': 'x', 'n': None, 'l': [True, 1.0, 1e+16]}\n"
              "DEBUG session.cpp session info - a: 1\n"
              "DEBUG session.cpp session info - b: 2\n");
    EXPECT_EQ(core::json::dumps(get_session()),
              R"({"warnings": 0, "errors": 0, "notes": 0, "messages": [], "b": 2, "a": 1})");
}

TEST_F(Session, CommandWordsExitCodeAndGetters) {
    command({"a"});
    // A second call appends its words to the list instead of replacing it.
    command({"b", "c"});
    EXPECT_EQ(core::json::dumps(get_command()), R"(["a", "b", "c"])");
    EXPECT_TRUE(get_critical_exit_code().is_none());
    // An absent key reads as None and is not created by the lookup, as the full dump below shows.
    EXPECT_TRUE(get_session_value("missing").is_none());
    set_exit_code(75);
    EXPECT_EQ(core::py::repr(get_critical_exit_code()), "75");
    EXPECT_EQ(core::json::dumps(get_session()),
              R"({"warnings": 0, "errors": 0, "notes": 0, "messages": [], "exit_code": 75})");
    // Neither the command words nor the exit code leave a record, unlike values stored through
    // session.
    EXPECT_EQ(log, "");
    // The live containers: a change made through them is in the run report.
    get_session()["x"] = Value::list({1});
    get_session()["x"].append(2);
    EXPECT_EQ(core::json::dumps(report_output()["session"]["x"]), "[1, 2]");
}

}  // namespace
}  // namespace quvenor::runreport
