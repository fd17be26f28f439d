// The run-time value of the template language. Documents stay where they are: an Object
// refers to a core::Value (or a text inside one) and keeps its owner alive when it has one.
// On top of Python's values it knows Undefined, Markup, ranges, dict views, loops, macros,
// bound methods, template modules and date-times.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.hpp"

namespace quvenor::templating {

class Object;
class Callable;
struct LoopState;
struct Module;
struct DateTime;

using ObjectList = std::vector<Object>;
using Kwargs = std::vector<std::pair<std::string, Object>>;

class Object {
public:
    enum class Kind : std::uint8_t {
        Undefined, None, Bool, Int, Float, Str, Markup, List, Tuple, Dict, Range,
        DictItems, DictKeys, DictValues, Callable, Loop, Module, DateTime, DateTimeClass
    };

    Object() = default;  // Undefined without a name

    static Object undefined_name(std::string name);
    static Object undefined_member(Object owner, Object key);
    static Object undefined_hint(std::string hint);
    static Object none() { return Object(Kind::None); }
    static Object boolean(bool b);
    static Object integer(std::int64_t i);
    static Object number(double d);
    static Object text(std::string s);
    static Object markup(std::string s);
    // A text owned elsewhere; `keep` (may be null) keeps it alive.
    static Object text_ref(const std::string& s, std::shared_ptr<const void> keep = {});
    // A document value by reference: scalars are read, texts and containers referred to.
    static Object ref(const core::Value& v, std::shared_ptr<const void> keep = {});
    // A document value that the object owns from now on.
    static Object own(core::Value v);
    static Object list(ObjectList items);
    static Object tuple(ObjectList items);
    static Object dict(std::vector<std::pair<Object, Object>> items);  // keys unique already
    static Object range(std::int64_t start, std::int64_t stop, std::int64_t step);
    static Object dict_view(Kind which, Object dict);
    static Object callable(std::shared_ptr<const Callable> c);
    static Object loop(std::shared_ptr<LoopState> l);
    static Object module(std::shared_ptr<const Module> m);
    static Object datetime(std::shared_ptr<const DateTime> d);
    static Object datetime_class();

    Kind kind() const noexcept { return kind_; }
    bool is_undefined() const noexcept { return kind_ == Kind::Undefined; }
    bool is_none() const noexcept { return kind_ == Kind::None; }
    bool is_text() const noexcept { return kind_ == Kind::Str || kind_ == Kind::Markup; }
    bool is_markup() const noexcept { return kind_ == Kind::Markup; }
    bool is_int_like() const noexcept { return kind_ == Kind::Int || kind_ == Kind::Bool; }
    bool is_number() const noexcept { return is_int_like() || kind_ == Kind::Float; }
    bool is_seq() const noexcept { return kind_ == Kind::List || kind_ == Kind::Tuple; }
    bool is_dict() const noexcept { return kind_ == Kind::Dict; }

    bool bool_value() const noexcept { return b_; }
    std::int64_t int_value() const noexcept { return kind_ == Kind::Bool ? (b_ ? 1 : 0) : i_; }
    double float_value() const noexcept { return kind_ == Kind::Float ? f_ : static_cast<double>(int_value()); }
    std::string_view str() const noexcept { return *static_cast<const std::string*>(ptr_); }
    const std::string& str_ref() const noexcept { return *static_cast<const std::string*>(ptr_); }

    // Lists, tuples and dicts: either a core value or the language's own container.
    const core::Value* core_value() const noexcept { return core_ ? static_cast<const core::Value*>(ptr_) : nullptr; }
    std::size_t seq_size() const;
    Object seq_at(std::size_t i) const;
    std::size_t dict_size() const;
    // Calls f(key, value) for each item in insertion order.
    template <typename F>
    void dict_each(F&& f) const;
    std::optional<Object> dict_find(const Object& key) const;  // TypeError for unhashable keys
    std::optional<Object> dict_find_text(std::string_view key) const;

    std::int64_t range_start() const noexcept;
    std::int64_t range_stop() const noexcept;
    std::int64_t range_step() const noexcept;
    std::size_t range_size() const noexcept;

    const Object& view_dict() const noexcept;  // DictItems/DictKeys/DictValues
    const Callable& as_callable() const noexcept { return *static_cast<const Callable*>(ptr_); }
    LoopState& as_loop() const noexcept { return *const_cast<LoopState*>(static_cast<const LoopState*>(ptr_)); }
    const Module& as_module() const noexcept { return *static_cast<const Module*>(ptr_); }
    const DateTime& as_datetime() const noexcept { return *static_cast<const DateTime*>(ptr_); }

    // Undefined: the message an operation on it raises.
    std::string undefined_message() const;
    [[noreturn]] void fail_undefined() const;

    // The core value of a plain value (scalars, texts, lists, tuples, dicts of plain values);
    // nullopt for anything the document type cannot hold.
    std::optional<core::Value> to_core() const;

    // The same identity for objects without value equality (macros, loops, modules).
    const void* identity() const noexcept { return ptr_; }

private:
    explicit Object(Kind k) : kind_(k) {}

    struct NativeSeq;
    struct NativeDict;
    struct RangeData;
    struct ViewData;
    struct UndefinedInfo;

    Kind kind_ = Kind::Undefined;
    bool core_ = false;
    union {
        bool b_;
        std::int64_t i_ = 0;
        double f_;
    };
    const void* ptr_ = nullptr;
    std::shared_ptr<const void> keep_;

    const NativeSeq& native_seq() const noexcept { return *static_cast<const NativeSeq*>(ptr_); }
    const NativeDict& native_dict() const noexcept { return *static_cast<const NativeDict*>(ptr_); }
    friend struct ObjectAccess;
};

struct Object::NativeSeq {
    ObjectList items;
};
struct Object::NativeDict {
    std::vector<std::pair<Object, Object>> items;
};

template <typename F>
void Object::dict_each(F&& f) const {
    if (const core::Value* v = core_value()) {
        for (const auto& [k, val] : v->as_dict()) f(Object::ref(k, keep_), Object::ref(val, keep_));
        return;
    }
    for (const auto& [k, val] : native_dict().items) f(k, val);
}

// Arguments of a call, a filter or a test after evaluation.
struct CallArgs {
    ObjectList positional;
    Kwargs keywords;
    // Whether the calling template escapes: a macro called from there returns Markup.
    bool caller_autoescape = false;
    // Removes and returns the keyword `name`, if given.
    std::optional<Object> take(std::string_view name);
};

// Whatever a template can call: macros, callers, built-in functions and bound methods.
class Callable {
public:
    virtual ~Callable() = default;
    virtual Object call(CallArgs args) const = 0;
    // Python's repr of the callable, and the type name Python reports for it.
    virtual std::string repr() const = 0;
    virtual std::string type_name() const = 0;
    // The "module.Type object" text of undefined messages.
    virtual std::string type_repr() const = 0;
};

// A template rendered as a module: its exported top-level names and the text of its body.
struct Module {
    std::string template_name;
    std::string body;
    Kwargs exports;
    std::shared_ptr<const void> names;  // keeps the module's top-level names alive for its macros
    const Object* find(std::string_view name) const;
};

// A naive local date and time.
struct DateTime {
    int year, month, day, hour, minute, second, microsecond;
    int weekday;  // 0 = Sunday, as struct tm
    int yearday;  // 0-based
};

}  // namespace quvenor::templating
