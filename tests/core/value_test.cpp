/*
 * Checks that Value and Dict follow Python's rules for equality, dictionary keys, copying, errors
 * and truth. The expected results are written out here, and no Python is run. Each test builds its
 * own values, so they share no state and can run in any order.
 */
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.hpp"

namespace quvenor::core {
namespace {

TEST(Value, NumbersFollowPythonEquality) {
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(true), Value(1));
    EXPECT_EQ(Value(-0.0), Value(0));
    EXPECT_NE(Value(std::nan("")), Value(std::nan("")));
    EXPECT_NE(Value(1), Value("1"));
    EXPECT_NE(Value::list({1, 2}), Value::tuple({1, 2}));
    // Lists compare element by element with the same number rules, so true matches 1 and 2.0
    // matches 2.
    EXPECT_EQ(Value::list({1, 2.0}), Value::list({true, 2}));
    // 2**53 + 1 is not equal to the float nearest to it.
    EXPECT_NE(Value(std::int64_t{9007199254740993}), Value(9007199254740992.0));
    EXPECT_TRUE(Value(1).is_int());
    EXPECT_TRUE(Value(1.0).is_float());
}

// 1, 1.0 and true are one key, so five calls leave three entries. The later calls replace the
// value, but neither the key object nor its place.
TEST(Value, DictKeysUsePythonEqualityAndKeepOrder) {
    Dict d;
    d.set(1, "int");
    d.set(1.0, "float");
    d.set(true, "bool");
    d.set("b", 2);
    d.set("a", 3);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(d.items()[0].first.is_int());  // the first key object stays
    EXPECT_EQ(d.at(1).as_str(), "bool");
    EXPECT_EQ(d.items()[1].first.as_str(), "b");
    EXPECT_EQ(d.items()[2].first.as_str(), "a");
}

TEST(Value, LargeDictIndexSurvivesInsertAndErase) {
    Dict d;
    for (int i = 0; i < 1000; ++i) d.set(std::to_string(i), i);
    EXPECT_TRUE(d.erase("500"));
    EXPECT_FALSE(d.contains("500"));
    for (int i = 0; i < 1000; ++i) {
        if (i == 500) continue;
        ASSERT_EQ(d.at(std::to_string(i)).as_int(), i);
    }
    // Erasing "500" moves the later entries down by one, and the lookups above must still find
    // them.
    EXPECT_EQ(d.items()[500].first.as_str(), "501");
    // The number 2.0 is a new key beside the string "2", and the integer 2 must find it, so equal
    // numbers need equal hashes.
    d.set(2.0, "two");
    EXPECT_EQ(d.at(2).as_str(), "two");
}

TEST(Value, CopiesShareUntilWritten) {
    Value a = Value::dict({{"k", Value::list({1, 2})}});
    Value b = a;
    // The write goes through the outer dict into the nested list, so both levels must part from
    // a's copy.
    b["k"].append(3);
    EXPECT_EQ(a["k"].size(), 2u);
    EXPECT_EQ(b["k"].size(), 3u);
}

TEST(Value, WrongAccessRaisesPythonKinds) {
    Value d = Value::dict({{"a", 1}});
    try {
        (void)std::as_const(d)["missing"];
        FAIL();
    } catch (const KeyError& e) {
        // As in Python, the text of a KeyError is the key's repr, quotes included.
        EXPECT_STREQ(e.what(), "'missing'");
    }
    EXPECT_THROW((void)Value::list({1})[5], IndexError);
    EXPECT_THROW((void)Value("x").as_int(), TypeError);
    EXPECT_THROW((void)Value::list({}).hash(), TypeError);
    // Size counts code points: é takes two bytes but counts once.
    EXPECT_EQ(Value("héllo").size(), 5u);
}

TEST(Value, TruthIsPythons) {
    for (const Value& v : {Value(), Value(0), Value(0.0), Value(""), Value::list({}),
                           Value::dict({}), Value(false)})
        EXPECT_FALSE(v.truthy()) << v.type_name();
    for (const Value& v : {Value(1), Value(-0.5), Value(" "), Value::list({Value()}),
                           Value::tuple({0})})
        EXPECT_TRUE(v.truthy()) << v.type_name();
}

}  // namespace
}  // namespace quvenor::core
