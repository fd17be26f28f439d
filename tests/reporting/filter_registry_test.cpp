// The registry: its 35 names in order, its defaults, and argument binding with Python's errors.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "reporting/filter_registry.hpp"
#include "reporting/filters.hpp"
#include "support/python_oracle.hpp"
#include "outcome.hpp"

namespace quvenor::reporting {
namespace {

using templating::Object;
using testing::outcome;

// Throws on an unknown name, so a misspelt filter in a test fails with that name instead of
// comparing against the wrong entry.
const FilterEntry& entry(std::string_view name) {
    for (const FilterEntry& f : filters())
        if (f.name == name) return f;
    throw std::out_of_range(std::string(name));
}

// Joins the names with a space after each, so a filter added, removed, renamed or moved changes
// the text. The expected text ends in a space for the same reason.
TEST(Filters, RegistryHoldsTheFiltersInOrder) {
    std::string names;
    for (const FilterEntry& f : filters()) names += f.name + " ";
    EXPECT_EQ(names,
              "get_parameter decode_maybe_param detectUndefined decodeClassifier TPR PPV NPV FPR FNR FDR FOR TS F1 "
              "ACC TNR countDigits percent percentChange percent100 rightInt rightFloat rightStr secondsToDuration "
              "formatTime formatTimeNow formatDuration isDurationSignificant formatDurationExact "
              "formatRecommendations isHeaderless describeParameter lookupName extractLabelsFromMap getTemplateDir "
              "stripWord ");
}

// The defaults exist twice, in the registry entries and in the C++ function signatures. Each line
// calls a filter both ways with the optional arguments left out and wants the same text, so
// changing one place alone fails here.
TEST(Filters, RegistryDefaultsAreTheFunctionsDefaults) {
    // Six decimals in x make a different default precision visible in the result.
    const Object x = Object::number(0.123456), text = Object::text("abc"), zero = Object::integer(0);
    const auto via = [](std::string_view name, templating::ObjectList args) {
        return outcome([&] { return templating::to_str(call_filter(entry(name), args, {})); });
    };
    EXPECT_EQ(via("percent", {x}), outcome([&] { return percent(x); }));
    EXPECT_EQ(via("percentChange", {x}), outcome([&] { return percentChange(x); }));
    EXPECT_EQ(via("percent100", {x}), outcome([&] { return percent100(x); }));
    EXPECT_EQ(via("rightInt", {zero}), outcome([&] { return rightInt(zero); }));
    EXPECT_EQ(via("rightFloat", {x}), outcome([&] { return rightFloat(x); }));
    EXPECT_EQ(via("rightStr", {text}), outcome([&] { return rightStr(text); }));
    EXPECT_EQ(via("formatTime", {zero}), outcome([&] { return formatTime(zero); }));
    EXPECT_EQ(via("formatDuration", {zero, Object::integer(7200)}),
              outcome([&] { return formatDuration(zero, Object::integer(7200)); }));
    const Object blurbs = Object::own(core::json::parse(R"(["a", "b"])"));
    EXPECT_EQ(via("formatRecommendations", {blurbs}), outcome([&] { return formatRecommendations(blurbs); }));
    // Given arguments must replace the defaults in the order width, precision: 0.123456 at four
    // decimals is 12.3456%, eight characters, padded with four spaces to twelve.
    EXPECT_EQ(via("percent", {x, Object::integer(12), Object::integer(4)}), "    12.3456%");
}

// Builds a list of calls, lets Python bind each to a function of the same name and parameters, and
// then makes the same calls through call_filter. The expected messages thus come from the
// interpreter and need no copy here.
TEST(Filters, ArgumentsBindAsPythonBindsThem) {
    // Every filter with a sample of calls: positional counts and keyword names.
    core::Value spec = core::Value::list();
    core::List calls;
    for (const FilterEntry& f : filters()) {
        core::Value params = core::Value::list();
        // Python needs only each parameter's name and whether it has a default, since the
        // default's value plays no part in binding.
        for (const FilterParameter& p : f.parameters) params.append(core::Value::list({p.name, p.default_value.has_value()}));
        // front and back require each registered filter to have at least one parameter. With
        // exactly one, both names are the same and the two keyword lists repeat each other.
        const std::string first = f.parameters.front().name, last = f.parameters.back().name;
        // Positional counts run from none to one too many, each crossed with five keyword lists:
        // none, first, last, an unknown name, and last with an unknown name. A filter with two
        // parameters gets counts 0 to 3, so 20 calls. This covers missing, surplus, doubled and
        // unexpected arguments.
        for (std::size_t n = 0; n <= f.parameters.size() + 1; ++n)
            for (const core::Value& kw : {core::Value::list(), core::Value::list({first}), core::Value::list({last}),
                                          core::Value::list({"nosuch"}), core::Value::list({last, "nosuch"})})
                spec.append(core::Value::list({f.name, params, static_cast<std::int64_t>(n), kw}));
    }
    const std::string script = R"PY(
import json, sys
out = []
for name, params, n, kw in json.loads(sys.stdin.read()):
    sig = ", ".join(p + ("=None" if has_default else "") for p, has_default in params)
    ns = {}
    exec("def %s(%s): return 'ok'" % (name, sig), ns)
    try:
        out.append(ns[name](*([1] * n), **{k: 1 for k in kw}))
    except TypeError as e:
        out.append("!TypeError: " + str(e))
print(json.dumps(out))
)PY";
    const core::Value expected = core::json::parse(quvenor::testing::python(script, core::json::dumps(spec)));
    ASSERT_EQ(expected.size(), spec.size());
    for (std::size_t i = 0; i < spec.size(); ++i) {
        const core::Value& call = spec[i];
        const FilterEntry& f = entry(call[0].as_str());
        // Parentheses matter: this makes n copies of the number 1, where braces could be read as a
        // list of elements.
        templating::ObjectList positional(static_cast<std::size_t>(call[2].as_int()), Object::integer(1));
        templating::Kwargs keywords;
        for (const core::Value& k : call[3].as_list()) keywords.emplace_back(k.as_str(), Object::integer(1));
        std::string got = outcome([&] { return call_filter(f, positional, keywords); });
        // Only the binding is compared: what the filter makes of its arguments is tested elsewhere.
        if (got.rfind("!TypeError: " + f.name + "() ", 0) != 0) got = "ok";
        EXPECT_EQ(got, expected[i].as_str()) << core::json::dumps(call);
    }
}

}  // namespace
}  // namespace quvenor::reporting
