// Names, labels and texts: the fixed fallbacks, the log records and the failures that pass out.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "reporting/template_loader.hpp"
#include "log_capture.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::LogCapture;
using testing::outcome;

Object json(const char* text) { return Object::own(core::json::parse(text)); }
// The name x does not show in the results: an undefined prints as the empty text, which is why log
// records below have a gap where its value would stand.
const Object kUndefined = Object::undefined_name("x");

// Defined means having a value, not being true: 0 and the empty text count as defined, while None
// has an answer of its own. Each call also leaves a debug record with the value and its Python
// type.
TEST(Filters, DetectUndefinedTellsNoneUndefinedAndDefinedApart) {
    LogCapture log;
    EXPECT_EQ(detectUndefined(Object::none()), "None");
    EXPECT_EQ(detectUndefined(kUndefined), "undefined");
    EXPECT_EQ(detectUndefined(Object::integer(0)), "defined");
    EXPECT_EQ(detectUndefined(Object::text("")), "defined");
    EXPECT_EQ(log.take(),
              "DEBUG:variable None is type <class 'NoneType'>\nDEBUG:variable  is type <class 'Undefined'>\n"
              "DEBUG:variable 0 is type <class 'int'>\nDEBUG:variable  is type <class 'str'>\n");
}

// The codes are matched with their case, so "rf" is unknown. An undefined type gives the empty
// text silently, whereas an unknown one or None gives the same text with a warning.
TEST(Filters, DecodeClassifierNamesTheThreeKinds) {
    LogCapture log;
    EXPECT_EQ(decodeClassifier(Object::text("DT")), "Decision Tree");
    EXPECT_EQ(decodeClassifier(Object::text("RF")), "Random Forest");
    EXPECT_EQ(decodeClassifier(Object::text("NN")), "Neural Network");
    EXPECT_EQ(decodeClassifier(kUndefined), "");
    // take returns the records so far and empties the log, so this proves the calls above silent
    // and the next take holds only the two warnings.
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(decodeClassifier(Object::text("rf")), "");
    EXPECT_EQ(decodeClassifier(Object::none()), "");
    EXPECT_EQ(log.take(), "WARNING:Unknown classifier type 'rf'\nWARNING:Unknown classifier type 'None'\n");
}

// Traced for the blurbs "", "", "x", "", "y" with an empty indent: the text stays empty through
// the first two, becomes "x", then "x" and a line feed, and then a second line feed and "y".
TEST(Filters, FormatRecommendationsIndentsOneBlurbPerLine) {
    LogCapture log;
    EXPECT_EQ(formatRecommendations(json(R"(["A", "B"])")), "    A\n    B");
    EXPECT_EQ(formatRecommendations(json("[]")), "");
    EXPECT_EQ(formatRecommendations(kUndefined), "");
    // The line feed depends on the text so far: empty first blurbs add none.
    EXPECT_EQ(formatRecommendations(json(R"(["", "", "x", "", "y"])"), Object::text("")), "x\n\ny");
    EXPECT_EQ(log.take(), "");
    // One blurb that is not text spoils the whole result: the line already made from "A" is
    // dropped, and eight dashes and a warning take its place.
    EXPECT_EQ(formatRecommendations(json(R"(["A", 3])")), "--------");
    EXPECT_EQ(formatRecommendations(Object::none()), "--------");
    EXPECT_EQ(log.take(), "WARNING:formatRecommendation error '['A', 3]'\nWARNING:formatRecommendation error 'None'\n");
}

// The flag must equal an element of a list. A longer word containing it, a dict with it as a key
// and a plain text equal to it all give false, without a warning; only an undefined command is
// logged.
TEST(Filters, IsHeaderlessLooksForTheWholeWord) {
    LogCapture log;
    EXPECT_TRUE(isHeaderless(json(R"(["t.csv", "-headerless", "-v"])")));
    EXPECT_FALSE(isHeaderless(json(R"(["-headerlessx"])")));
    EXPECT_FALSE(isHeaderless(json(R"({"-headerless": 1})")));
    EXPECT_FALSE(isHeaderless(Object::text("-headerless")));
    EXPECT_EQ(log.take(), "");
    EXPECT_FALSE(isHeaderless(kUndefined));
    EXPECT_EQ(log.take(), "WARNING:data.command is not defined. Is this an tovrel report file?\n");
}

// The order shows where several rules could apply. A text index is returned unchanged, missing or
// empty names give the index back, a negative index gives stars, and one past the end gives
// dashes. True counts as 1. None fails at the comparison with 0, and the dict fails because the
// number 0 is not its key "0".
TEST(Filters, LookupNameRunsItsStepsInOrder) {
    const Object names = json(R"(["a", "b"])");
    struct Case {
        Object idx, names;
        const char* expected;
    };
    // Expected values are in repr form, so a text stands in quotes and the untouched index 3 does
    // not.
    const Case cases[] = {
        {Object::integer(1), names, "'b'"},
        {Object::boolean(true), names, "'b'"},
        {Object::integer(-1), names, "'*******'"},
        {Object::text("x"), names, "'x'"},
        {Object::integer(3), json("[]"), "3"},
        {Object::integer(3), Object::none(), "3"},
        {Object::integer(3), kUndefined, "3"},
        {kUndefined, names, "'----------'"},
        {Object::number(0.5), names, "!TypeError: list indices must be integers or slices, not float"},
        {Object::none(), names, "!TypeError: '<' not supported between instances of 'NoneType' and 'int'"},
        {Object::integer(0), json(R"({"0": "zero"})"), "!KeyError: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome([&] { return lookupName(c.idx, c.names); }), c.expected) << templating::to_repr(c.idx);

    // Capture starts after the loop, so the log holds only the two lookups below.
    LogCapture log;
    EXPECT_EQ(lookupName(Object::integer(2), names).str(), "-------");
    // The range is checked before indexing, so 5.0 is past the two names and gives dashes, while
    // 0.5 above is within range and reaches the list, which refuses a float.
    EXPECT_EQ(lookupName(Object::number(5.0), names).str(), "-------");
    EXPECT_EQ(log.take(), "WARNING:lookup name not found for index 2\nWARNING:lookup name not found for index 5.0\n");
}

// A map gives its keys in their order. With an undefined map a count gives the numbers from 0 up
// to but not including it, so 3 gives 0, 1, 2 and a negative count gives none. A map of another
// kind gives None even though a count is there.
TEST(Filters, ExtractLabelsFromMapGivesTheClassNames) {
    LogCapture log;
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(json(R"({"no": 0, "yes": 1})"), kUndefined)), "['no', 'yes']");
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(kUndefined, Object::integer(3))), "[0, 1, 2]");
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(kUndefined, Object::integer(-2))), "[]");
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(Object::text("a"), Object::integer(3))), "None");
    EXPECT_EQ(log.take(), "");
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(kUndefined, kUndefined)), "[]");
    EXPECT_EQ(log.take(), "DEBUG:both labels and count are undefined.\n");
    // A list of pairs is still read, taking the first element of each pair, but it is logged as a
    // wrong format.
    EXPECT_EQ(templating::to_repr(extractLabelsFromMap(json(R"([["yes", 1], ["no", 0]])"), kUndefined)), "['yes', 'no']");
    EXPECT_EQ(log.take(), "WARNING:class mapping wrong format [['yes', 1], ['no', 0]]\n");
    EXPECT_EQ(outcome([] { return extractLabelsFromMap(kUndefined, Object::number(2.0)); }),
              "!TypeError: 'float' object cannot be interpreted as an integer");
    // An empty pair has no first element, and the index error passes out to the template instead
    // of becoming a fallback.
    EXPECT_EQ(outcome([] { return extractLabelsFromMap(json("[[]]"), kUndefined); }),
              "!IndexError: list index out of range");
}

// Neither filter has a fallback: arguments of the wrong type raise the error Python gives for the
// same operation.
TEST(Filters, TemplateDirAndStripWord) {
    EXPECT_EQ(getTemplateDir(Object::text("x.jinja")), template_dir() + "/x.jinja");
    EXPECT_EQ(outcome([] { return getTemplateDir(Object::integer(1)); }),
              "!TypeError: can only concatenate str (not \"int\") to str");
    EXPECT_EQ(stripWord(Object::text("a-b-c"), Object::text("-")), "abc");
    // Occurrences are removed from left to right without overlap: the first two letters go and the
    // single one left no longer matches.
    EXPECT_EQ(stripWord(Object::text("aaa"), Object::text("aa")), "a");
    EXPECT_EQ(stripWord(Object::text("abc"), Object::text("")), "abc");
    EXPECT_EQ(outcome([] { return stripWord(Object::integer(5), Object::text("-")); }),
              "!AttributeError: 'int' object has no attribute 'replace'");
    EXPECT_EQ(outcome([] { return stripWord(Object::text("a"), Object::none()); }),
              "!TypeError: replace() argument 1 must be str, not NoneType");
}

}  // namespace
}  // namespace quvenor::reporting
