// The language's own tests and global functions.
#include "core/errors.hpp"
#include "core/pycall.hpp"
#include "templating/builtins.hpp"
#include "templating/environment.hpp"
#include "templating/methods.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

using Kind = Object::Kind;

// Counts the tested value as the first argument, so `x is defined(1)` reports 1 allowed and 2
// given. Keywords are added to the count instead of being named.
void no_arguments(const char* test, const CallArgs& args) {
    if (!args.positional.empty() || !args.keywords.empty()) {
        throw core::TypeError(
            core::py::too_many_positional(test, 1, 1, args.positional.size() + args.keywords.size() + 1));
    }
}

// Turns a plain predicate into a function with the signature the test table needs. The predicate
// is a template argument, so each test is a function of its own and carries no state.
template <bool (*Check)(const Object&)>
bool simple_test(const Object& v, CallArgs& args, const FilterContext&) {
    no_arguments("test", args);
    return Check(v);
}

bool is_defined(const Object& v) { return !v.is_undefined(); }
bool is_undefined(const Object& v) { return v.is_undefined(); }
bool is_none(const Object& v) { return v.is_none(); }
bool is_string(const Object& v) { return v.is_text(); }
bool is_number(const Object& v) { return v.is_number(); }
bool is_mapping(const Object& v) { return v.is_dict(); }

// len() and indexing both work.
bool is_sequence(const Object& v) {
    // Undefined counts as a sequence, as it does in Jinja, where it behaves like an empty one.
    // Dict views and the loop object are left to the default, although is_iterable accepts them.
    switch (v.kind()) {
        case Kind::Undefined:
        case Kind::Str:
        case Kind::Markup:
        case Kind::List:
        case Kind::Tuple:
        case Kind::Dict:
        case Kind::Range: return true;
        default: return false;
    }
}

// Accepts everything is_sequence does, plus the dict views and the loop object. A new Object kind
// falls to false in both switches until it is listed.
bool is_iterable(const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined:
        case Kind::Str:
        case Kind::Markup:
        case Kind::List:
        case Kind::Tuple:
        case Kind::Dict:
        case Kind::Range:
        case Kind::DictItems:
        case Kind::DictKeys:
        case Kind::DictValues:
        case Kind::Loop: return true;
        default: return false;
    }
}

std::int64_t range_argument(const Object& v) {
    if (!v.is_int_like()) {
        throw core::TypeError("'" + type_name(v) + "' object cannot be interpreted as an integer");
    }
    return v.int_value();
}

}  // namespace

const TestTable& builtin_tests() {
    static const TestTable table = {
        {"defined", simple_test<is_defined>},   {"undefined", simple_test<is_undefined>},
        {"none", simple_test<is_none>},         {"string", simple_test<is_string>},
        {"number", simple_test<is_number>},     {"mapping", simple_test<is_mapping>},
        {"sequence", simple_test<is_sequence>}, {"iterable", simple_test<is_iterable>},
    };
    return table;
}

Object builtin_range() {
    // The callable is created once, and later calls return the same object.
    static const Object range = Object::callable(std::make_shared<const BuiltinFunction>("range", "", [](CallArgs& args) {
        if (!args.keywords.empty()) throw core::TypeError(core::py::no_keyword_arguments("range"));
        const ObjectList& a = args.positional;
        if (a.empty()) throw core::TypeError("range expected at least 1 argument, got 0");
        if (a.size() > 3) throw core::TypeError("range expected at most 3 arguments, got " + std::to_string(a.size()));
        // A single argument is the stop, not the start: range(5) gives 0, 5, 1 and range(2, 8)
        // gives 2, 8, 1. `stop` has no initial value because both branches set it.
        std::int64_t start = 0, stop, step = 1;
        if (a.size() == 1) {
            stop = range_argument(a[0]);
        } else {
            start = range_argument(a[0]);
            stop = range_argument(a[1]);
            if (a.size() == 3) step = range_argument(a[2]);
        }
        // Rejected before the range object is built, since a range with step zero would never
        // reach its stop.
        if (step == 0) throw core::ValueError("range() arg 3 must not be zero");
        return Object::range(start, stop, step);
    }));
    return range;
}

}  // namespace quvenor::templating
