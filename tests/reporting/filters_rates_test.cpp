// The rates of one class's confusion counts: true division when the denominator is above 0,
// 0.0 otherwise, and the failures of plain subscripts and Python's operators.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "reporting/filters.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::outcome;

using Rate = double (*)(const Object&);
// Pairs the text name of a rate with its function. Two of the tests below run through the whole
// table, so a rate added here is also tried with an undefined argument and with TN absent; if it
// reads TN, its name belongs in the list of the last test.
const std::pair<const char*, Rate> kRates[] = {{"TPR", TPR}, {"PPV", PPV}, {"NPV", NPV}, {"FPR", FPR},
                                               {"FNR", FNR}, {"FDR", FDR}, {"FOR", FOR}, {"TS", TS},
                                               {"F1", F1},   {"ACC", ACC}, {"TNR", TNR}};

std::string rate_of(const char* name, const char* stats_json) {
    const Object stats = Object::own(core::json::parse(stats_json));
    // Names are compared as string_view because == on two const char* would compare addresses. A
    // name that is not in the table gives a text no row expects, so a misspelt row fails.
    for (const auto& [n, f] : kRates)
        if (std::string_view(n) == name) return outcome([&] { return f(stats); });
    return "no such rate";
}

TEST(Filters, RatesDivideOnlyWhenTheDenominatorIsPositive) {
    struct Case {
        const char* rate;
        const char* stats;
        const char* expected;
    };
    // A text that begins with "!" stands for a failure. F1 of 1, 1, 1 is 1 / (1 + 0.5 * (1 + 1)) =
    // 0.5, and TS is 1 / 3. Denominators of -1 and NaN are not above 0, so they give 0.0. TS with
    // nothing but TN names 'FN', so FN is read before TP and FP.
    const Case cases[] = {
        {"TPR", R"({"TP": 0, "FN": 0})", "0.0"},
        {"FNR", R"({"TP": 0, "FN": 0})", "0.0"},
        {"TPR", R"({"TP": 3, "FN": 1})", "0.75"},
        {"FNR", R"({"TP": 3, "FN": 1})", "0.25"},
        {"F1", R"({"TP": 1, "FP": 1, "FN": 1})", "0.5"},
        {"TS", R"({"TP": 1, "FP": 1, "FN": 1})", "0.3333333333333333"},
        {"F1", R"({"TP": 0, "FP": 0, "FN": 0, "TN": 5})", "0.0"},
        {"ACC", R"({"TP": 0, "FP": 0, "FN": 0, "TN": 5})", "1.0"},
        {"TNR", R"({"TP": 0, "FP": 0, "FN": 0, "TN": 5})", "1.0"},
        {"NPV", R"({"TP": 0, "FP": 0, "FN": 0, "TN": 5})", "1.0"},
        {"PPV", R"({"TP": 2, "FP": 6})", "0.25"},
        {"FDR", R"({"TP": 2, "FP": 6})", "0.75"},
        {"FPR", R"({"FP": 1, "TN": 4})", "0.2"},
        {"FOR", R"({"FN": 1, "TN": 1})", "0.5"},
        {"TPR", R"({"TP": -1, "FN": 0})", "0.0"},
        {"TPR", R"({"TP": 1.5, "FN": 0.5})", "0.75"},
        {"TPR", R"({"TP": NaN, "FN": 1})", "0.0"},
        {"TPR", R"({"TP": true, "FN": 1, "extra": "x"})", "0.5"},
        {"ACC", R"({"TP": 1, "FP": 1, "FN": 1})", "!KeyError: 'TN'"},
        {"TS", R"({"TN": 1})", "!KeyError: 'FN'"},
        {"TPR", R"({"TP": "3", "FN": 1})", "!TypeError: can only concatenate str (not \"int\") to str"},
        {"TPR", R"({"TP": null, "FN": 1})", "!TypeError: unsupported operand type(s) for +: 'NoneType' and 'int'"},
        {"F1", R"({"TP": 1, "FP": "a", "FN": "b"})", "!TypeError: can't multiply sequence by non-int of type 'float'"},
        {"TPR", R"([1, 2])", "!TypeError: list indices must be integers or slices, not str"},
    };
    for (const Case& c : cases) EXPECT_EQ(rate_of(c.rate, c.stats), c.expected) << c.rate << " " << c.stats;
}

TEST(Filters, RatesOfAnUndefinedArgumentFailAsUndefined) {
    const Object missing = Object::undefined_name("stats");
    for (const auto& [name, f] : kRates)
        EXPECT_EQ(outcome([&] { return f(missing); }), "!UndefinedError: 'stats' is undefined") << name;
}

TEST(Filters, RatesWithoutTrueNegativesFailOnlyWhereTheyReadThem) {
    const Object stats = Object::own(core::json::parse(R"({"TP": 2, "FP": 1, "FN": 1})"));
    for (const auto& [name, f] : kRates) {
        const std::string got = outcome([&] { return f(stats); });
        // The spaces keep a name from matching across two entries. Comparing two bools tests both
        // directions: a rate that reads TN must end in this KeyError, and the others must not, so
        // TPR gives 2 / 3 here.
        const bool reads_tn = std::string_view("ACC NPV FPR FOR TNR").find(name) != std::string_view::npos;
        EXPECT_EQ(got == "!KeyError: 'TN'", reads_tn) << name << " gave " << got;
    }
}

}  // namespace
}  // namespace quvenor::reporting
