/*
 * Makes C++ filter functions of differing signatures callable from templates through one uniform
 * entry type. The templates at the top turn each function into a plain pointer that takes a list
 * of bound arguments and returns an Object, and build_registry pairs that pointer with parameter
 * names and defaults. A template call enters through as_template_filter, which puts the piped
 * value first; call_filter then binds the arguments, fills in defaults and runs the pointer. The
 * table is built once and the adapters refer into it.
 */
#include "reporting/filter_registry.hpp"

#include <cstddef>
#include <utility>

#include "core/errors.hpp"
#include "core/pycall.hpp"
#include "reporting/filters.hpp"

namespace quvenor::reporting {

using templating::Object;
using templating::ObjectList;

namespace {

// The result overloads wrap a filter's return type in an Object. A filter with a new return type
// needs its own overload: a const char* would convert to bool, and an int would be ambiguous.
Object result(Object v) { return v; }
Object result(std::string s) { return Object::text(std::move(s)); }
Object result(double d) { return Object::number(d); }
Object result(bool b) { return Object::boolean(b); }
Object result(std::int64_t i) { return Object::integer(i); }

// Deduces the parameter count from the function pointer's type. Default arguments are no part of
// that type, so percent counts as 3.
template <typename R, typename... A>
constexpr std::size_t arity(R (*)(A...)) {
    return sizeof...(A);
}

// Expands to F(bound[0], bound[1], ...), so bound must hold at least as many values as F has
// parameters.
template <auto F, std::size_t... I>
Object apply(const ObjectList& bound, std::index_sequence<I...>) {
    return result(F(bound[I]...));
}

// Each filter gets its own instantiation, and all of them share the one pointer type that
// FilterEntry::function stores.
template <auto F>
Object invoke(const ObjectList& bound) {
    return apply<F>(bound, std::make_index_sequence<arity(F)>{});
}

// An empty default is the mark of a required parameter, which call_filter tests for.
FilterParameter required(std::string name) { return {std::move(name), std::nullopt}; }
FilterParameter optional(std::string name, Object value) { return {std::move(name), std::move(value)}; }

// Arguments reach a filter by position, so each entry must list as many parameters as its function
// has, in the same order. The defaults are written out here because a call through a pointer
// cannot use those declared in filters.hpp; a changed default has to be changed in both places.
std::vector<FilterEntry> build_registry() {
    const Object w8 = Object::integer(8), p2 = Object::integer(2);
    // Shared shape of the eleven rate filters: one required parameter, stats.
    const auto rate = [](std::string name, Object (*function)(const ObjectList&)) {
        return FilterEntry{std::move(name), {required("stats")}, function};
    };
    return {
        {"get_parameter", {required("parameter1")}, invoke<get_parameter>},
        {"decode_maybe_param", {required("parameter1"), required("parameter2")}, invoke<decode_maybe_param>},
        {"detectUndefined", {required("variable")}, invoke<detectUndefined>},
        {"decodeClassifier", {required("classifer_type")}, invoke<decodeClassifier>},
        rate("TPR", invoke<TPR>),
        rate("PPV", invoke<PPV>),
        rate("NPV", invoke<NPV>),
        rate("FPR", invoke<FPR>),
        rate("FNR", invoke<FNR>),
        rate("FDR", invoke<FDR>),
        rate("FOR", invoke<FOR>),
        rate("TS", invoke<TS>),
        rate("F1", invoke<F1>),
        rate("ACC", invoke<ACC>),
        rate("TNR", invoke<TNR>),
        {"countDigits", {required("number")}, invoke<countDigits>},
        {"percent", {required("number"), optional("width", w8), optional("precision", p2)}, invoke<percent>},
        {"percentChange", {required("number"), optional("width", w8), optional("precision", p2)},
         invoke<percentChange>},
        {"percent100", {required("number"), optional("width", w8), optional("precision", p2)}, invoke<percent100>},
        {"rightInt", {required("number"), optional("width", w8)}, invoke<rightInt>},
        {"rightFloat", {required("number"), optional("width", w8), optional("precision", p2)}, invoke<rightFloat>},
        {"rightStr", {required("label"), optional("width", Object::integer(9))}, invoke<rightStr>},
        {"secondsToDuration", {required("secs")}, invoke<secondsToDuration>},
        {"formatTime", {required("timestamp"), optional("format_string", Object::text("%m/%d/%Y, %H:%M %Z"))},
         invoke<formatTime>},
        {"formatTimeNow", {optional("format_string", Object::text("%m/%d/%Y %H:%M"))}, invoke<formatTimeNow>},
        {"formatDuration",
         {required("now"), required("then"), optional("format_string", Object::text("%H:%M"))},
         invoke<formatDuration>},
        {"isDurationSignificant", {required("now"), required("then")}, invoke<isDurationSignificant>},
        {"formatDurationExact", {required("now"), required("then")}, invoke<formatDurationExact>},
        {"formatRecommendations", {required("blurbs"), optional("prefix_string", Object::text("    "))},
         invoke<formatRecommendations>},
        {"isHeaderless", {required("command")}, invoke<isHeaderless>},
        {"describeParameter", {required("parameter")}, invoke<describeParameter>},
        {"lookupName", {required("idx_or_string"), required("names")}, invoke<lookupName>},
        {"extractLabelsFromMap", {required("mapp"), required("label_count")}, invoke<extractLabelsFromMap>},
        {"getTemplateDir", {required("template_file")}, invoke<getTemplateDir>},
        {"stripWord", {required("blurb"), required("strip_word")}, invoke<stripWord>},
    };
}

}  // namespace

const std::vector<FilterEntry>& filters() {
    // Built on the first call and kept until the program ends, so references to its entries stay
    // valid.
    static const std::vector<FilterEntry> registry = build_registry();
    return registry;
}

Object call_filter(const FilterEntry& filter, const ObjectList& positional, const templating::Kwargs& keywords) {
    const auto& params = filter.parameters;
    std::vector<std::optional<Object>> bound(params.size());
    // Surplus positional values are left out here and reported only after the keywords are
    // checked, so a wrong keyword is the error raised when both are present.
    for (std::size_t i = 0; i < positional.size() && i < params.size(); ++i) bound[i] = positional[i];
    for (const auto& [name, value] : keywords) {
        std::size_t i = 0;
        while (i < params.size() && params[i].name != name) ++i;
        if (i == params.size()) throw core::TypeError(core::py::unexpected_keyword(filter.name, name));
        // The slot is already filled, either by a positional value or by an earlier keyword of the
        // same name.
        if (bound[i]) throw core::TypeError(core::py::multiple_values(filter.name, name));
        bound[i] = value;
    }
    // Counts the leading parameters without a default, which relies on required ones being listed
    // before optional ones. For rightInt called with 3 values, the message gets 1 required, 2 in
    // total and 3 given.
    if (positional.size() > params.size()) {
        std::size_t required_count = 0;
        while (required_count < params.size() && !params[required_count].default_value) ++required_count;
        throw core::TypeError(
            core::py::too_many_positional(filter.name, required_count, params.size(), positional.size()));
    }
    // Names are gathered over the whole loop so that one error lists them all. The empty Object
    // put in a missing slot never reaches the filter, because the throw comes before the call.
    std::vector<std::string> missing;
    ObjectList args;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (!bound[i] && !params[i].default_value) missing.push_back(params[i].name);
        // An undefined value that was passed explicitly still counts as bound, so it is used in
        // place of the default.
        args.push_back(bound[i] ? *bound[i] : params[i].default_value.value_or(Object()));
    }
    if (!missing.empty()) throw core::TypeError(core::py::missing_positional(filter.name, missing));
    return filter.function(args);
}

// The returned function holds a reference to the entry, which must outlive it; entries from
// filters() do.
templating::Filter as_template_filter(const FilterEntry& filter) {
    return [&filter](const Object& value, templating::CallArgs& args, const templating::FilterContext&) {
        ObjectList positional;
        positional.reserve(args.positional.size() + 1);
        // The piped value takes the first slot: x|rightInt(6) binds x to number and 6 to width.
        positional.push_back(value);
        positional.insert(positional.end(), args.positional.begin(), args.positional.end());
        return call_filter(filter, positional, args.keywords);
    };
}

}  // namespace quvenor::reporting
