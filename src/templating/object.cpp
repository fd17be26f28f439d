/*
 * Builds template values and reads them back. An Object is a kind tag with either an inline scalar
 * or an untyped pointer, and the factories make that pointer match the tag; the accessors cast it
 * back without checking, so callers must test the kind first. Lists, tuples and dicts have two
 * layouts, a core::Value or a native vector, and the sequence and dict methods branch on which one
 * they hold. Elements read out of a core container are references again and share its owner
 * through keep_. to_core goes the other way and yields a core::Value, or nullopt when some part
 * has no such form.
 */
#include "templating/object.hpp"

#include "core/pytext.hpp"
#include "templating/errors.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

struct Object::RangeData {
    // start is included and stop excluded. A negative step counts down, and range_size reports 0
    // for a zero step.
    std::int64_t start, stop, step;
};
struct Object::ViewData {
    // Held as an Object, so the view shares ownership of the dict's storage where the dict has an
    // owner.
    Object dict;
};
// Name and Hint use only text, Member uses only owner and key. A default-constructed Object is
// Undefined too but has no such record, so its ptr_ is null.
struct Object::UndefinedInfo {
    enum class Mode { Name, Member, Hint } mode;
    std::string text;  // name or hint
    Object owner;
    Object key;
};

Object Object::undefined_name(std::string name) {
    Object o;
    o.keep_ = std::make_shared<UndefinedInfo>(UndefinedInfo{UndefinedInfo::Mode::Name, std::move(name), {}, {}});
    o.ptr_ = o.keep_.get();
    return o;
}

Object Object::undefined_member(Object owner, Object key) {
    Object o;
    o.keep_ = std::make_shared<UndefinedInfo>(
        UndefinedInfo{UndefinedInfo::Mode::Member, {}, std::move(owner), std::move(key)});
    o.ptr_ = o.keep_.get();
    return o;
}

Object Object::undefined_hint(std::string hint) {
    Object o;
    o.keep_ = std::make_shared<UndefinedInfo>(UndefinedInfo{UndefinedInfo::Mode::Hint, std::move(hint), {}, {}});
    o.ptr_ = o.keep_.get();
    return o;
}

Object Object::boolean(bool b) {
    Object o(Kind::Bool);
    o.b_ = b;
    return o;
}

Object Object::integer(std::int64_t i) {
    Object o(Kind::Int);
    o.i_ = i;
    return o;
}

Object Object::number(double d) {
    Object o(Kind::Float);
    o.f_ = d;
    return o;
}

Object Object::text(std::string s) {
    auto owned = std::make_shared<const std::string>(std::move(s));
    Object o(Kind::Str);
    // The pointer has to be taken before owned is moved into keep_, since the move leaves owned
    // null. The other owning factories keep the same order.
    o.ptr_ = owned.get();
    o.keep_ = std::move(owned);
    return o;
}

Object Object::markup(std::string s) {
    Object o = text(std::move(s));
    // Str and Markup share one storage layout, a std::string behind ptr_, so changing the tag is
    // enough.
    o.kind_ = Kind::Markup;
    return o;
}

Object Object::text_ref(const std::string& s, std::shared_ptr<const void> keep) {
    Object o(Kind::Str);
    o.ptr_ = &s;
    o.keep_ = std::move(keep);
    return o;
}

// Scalars are copied into the Object and drop keep, as they no longer need the document. Texts and
// containers point into v, so with a null keep the caller must make v outlive the result and its
// copies.
Object Object::ref(const core::Value& v, std::shared_ptr<const void> keep) {
    switch (v.type()) {
        case core::Value::Type::None: return none();
        case core::Value::Type::Bool: return boolean(v.as_bool());
        case core::Value::Type::Int: return integer(v.as_int());
        case core::Value::Type::Float: return number(v.as_float());
        case core::Value::Type::Str: return text_ref(v.as_str(), std::move(keep));
        case core::Value::Type::List:
        case core::Value::Type::Tuple:
        case core::Value::Type::Dict: break;
    }
    Object o(v.is_dict() ? Kind::Dict : v.is_tuple() ? Kind::Tuple : Kind::List);
    // Tells core_value() that ptr_ is a core::Value. Without the flag, seq_at or dict_find would
    // cast the same pointer to a native container.
    o.core_ = true;
    o.ptr_ = &v;
    o.keep_ = std::move(keep);
    return o;
}

Object Object::own(core::Value v) {
    auto owned = std::make_shared<const core::Value>(std::move(v));
    // The reference is bound first because owned is moved away in the call. It stays valid, as
    // moving a shared_ptr does not move the value it points to.
    const core::Value& r = *owned;
    return ref(r, std::move(owned));
}

Object Object::list(ObjectList items) {
    auto owned = std::make_shared<const NativeSeq>(NativeSeq{std::move(items)});
    Object o(Kind::List);
    o.ptr_ = owned.get();
    o.keep_ = std::move(owned);
    return o;
}

Object Object::tuple(ObjectList items) {
    Object o = list(std::move(items));
    // Lists and tuples both sit on NativeSeq, so only the kind has to change.
    o.kind_ = Kind::Tuple;
    return o;
}

Object Object::dict(std::vector<std::pair<Object, Object>> items) {
    auto owned = std::make_shared<const NativeDict>(NativeDict{std::move(items)});
    Object o(Kind::Dict);
    o.ptr_ = owned.get();
    o.keep_ = std::move(owned);
    return o;
}

Object Object::range(std::int64_t start, std::int64_t stop, std::int64_t step) {
    auto owned = std::make_shared<const RangeData>(RangeData{start, stop, step});
    Object o(Kind::Range);
    o.ptr_ = owned.get();
    o.keep_ = std::move(owned);
    return o;
}

Object Object::dict_view(Kind which, Object dict) {
    auto owned = std::make_shared<const ViewData>(ViewData{std::move(dict)});
    Object o(which);
    o.ptr_ = owned.get();
    o.keep_ = std::move(owned);
    return o;
}

Object Object::callable(std::shared_ptr<const Callable> c) {
    Object o(Kind::Callable);
    o.ptr_ = c.get();
    o.keep_ = std::move(c);
    return o;
}

Object Object::loop(std::shared_ptr<LoopState> l) {
    Object o(Kind::Loop);
    o.ptr_ = l.get();
    o.keep_ = std::move(l);
    return o;
}

Object Object::module(std::shared_ptr<const Module> m) {
    Object o(Kind::Module);
    o.ptr_ = m.get();
    o.keep_ = std::move(m);
    return o;
}

Object Object::datetime(std::shared_ptr<const DateTime> d) {
    Object o(Kind::DateTime);
    o.ptr_ = d.get();
    o.keep_ = std::move(d);
    return o;
}

Object Object::datetime_class() {
    // The address of this static serves as the identity, so equals() finds any two
    // datetime_class() objects equal. It lives as long as the program and needs no owner in keep_.
    static const int tag = 0;
    Object o(Kind::DateTimeClass);
    o.ptr_ = &tag;
    return o;
}

std::size_t Object::seq_size() const {
    if (const core::Value* v = core_value()) return v->as_list().size();
    return native_seq().items.size();
}

Object Object::seq_at(std::size_t i) const {
    if (const core::Value* v = core_value()) return ref(v->as_list()[i], keep_);
    return native_seq().items[i];
}

std::size_t Object::dict_size() const {
    if (const core::Value* v = core_value()) return v->as_dict().size();
    return native_dict().items.size();
}

std::optional<Object> Object::dict_find(const Object& key) const {
    // Runs before the lookup, so an unhashable key such as a list raises TypeError even when the
    // dict is empty.
    check_hashable(key);
    if (const core::Value* v = core_value()) {
        std::optional<core::Value> k;
        if (key.is_text()) {
            k = core::Value(key.str());
        } else {
            k = key.to_core();
        }
        // A key with no core form, such as a range, cannot be in a core dict, so it counts as
        // absent and not as an error.
        if (!k) return std::nullopt;
        const core::Value* found = v->as_dict().find(*k);
        if (!found) return std::nullopt;
        return ref(*found, keep_);
    }
    // A linear scan by equals(), so 1, 1.0 and true find the same entry, and Markup finds a plain
    // text key.
    for (const auto& [k, val] : native_dict().items) {
        if (equals(k, key)) return val;
    }
    return std::nullopt;
}

std::optional<Object> Object::dict_find_text(std::string_view key) const {
    if (const core::Value* v = core_value()) {
        const core::Value* found = v->as_dict().find(core::Value(key));
        if (!found) return std::nullopt;
        return ref(*found, keep_);
    }
    for (const auto& [k, val] : native_dict().items) {
        if (k.is_text() && k.str() == key) return val;
    }
    return std::nullopt;
}

std::int64_t Object::range_start() const noexcept { return static_cast<const RangeData*>(ptr_)->start; }
std::int64_t Object::range_stop() const noexcept { return static_cast<const RangeData*>(ptr_)->stop; }
std::int64_t Object::range_step() const noexcept { return static_cast<const RangeData*>(ptr_)->step; }

// Counts the elements without walking them. range(0, 10, 3) has span 9, and 9 / 3 + 1 gives 4
// elements: 0, 3, 6, 9. Subtracting 1 first keeps the excluded stop out of the count when the step
// divides the distance evenly.
std::size_t Object::range_size() const noexcept {
    const auto& r = *static_cast<const RangeData*>(ptr_);
    if (r.step > 0 && r.start < r.stop) {
        // Unsigned arithmetic, because stop - start can exceed int64 when the two lie far apart.
        std::uint64_t span = static_cast<std::uint64_t>(r.stop) - static_cast<std::uint64_t>(r.start) - 1;
        return static_cast<std::size_t>(span / static_cast<std::uint64_t>(r.step) + 1);
    }
    if (r.step < 0 && r.start > r.stop) {
        std::uint64_t span = static_cast<std::uint64_t>(r.start) - static_cast<std::uint64_t>(r.stop) - 1;
        // Negating after the cast gives the magnitude of the smallest int64 as well, which signed
        // negation could not. range(10, 0, -4) has span 9, and 9 / 4 + 1 gives 3.
        return static_cast<std::size_t>(span / (0 - static_cast<std::uint64_t>(r.step)) + 1);
    }
    return 0;
}

const Object& Object::view_dict() const noexcept { return static_cast<const ViewData*>(ptr_)->dict; }

std::string Object::undefined_message() const {
    const auto* info = static_cast<const UndefinedInfo*>(ptr_);
    if (!info) return "None is undefined";
    switch (info->mode) {
        case UndefinedInfo::Mode::Hint: return info->text;
        case UndefinedInfo::Mode::Name: return core::py::repr_str(info->text) + " is undefined";
        case UndefinedInfo::Mode::Member: break;
    }
    // A text key reads as an attribute, with both owner and key quoted. Other keys, such as an
    // index, read as an element and are left without the added quotes.
    if (!info->key.is_text()) {
        return type_repr(info->owner) + " has no element " + to_repr(info->key);
    }
    return core::py::repr_str(type_repr(info->owner)) + " has no attribute " + core::py::repr_str(info->key.str());
}

void Object::fail_undefined() const { throw UndefinedError(undefined_message()); }

std::optional<core::Value> Object::to_core() const {
    switch (kind_) {
        case Kind::None: return core::Value();
        case Kind::Bool: return core::Value(b_);
        case Kind::Int: return core::Value(i_);
        case Kind::Float: return core::Value(f_);
        case Kind::Str:
        // The markup flag is lost here, as the core value holds just the text.
        case Kind::Markup: return core::Value(str());
        case Kind::List:
        case Kind::Tuple: {
            if (const core::Value* v = core_value()) return *v;
            core::List items;
            for (const Object& item : native_seq().items) {
                auto c = item.to_core();
                // One element without a core form makes the whole container fail; no partial copy
                // is returned.
                if (!c) return std::nullopt;
                items.push_back(std::move(*c));
            }
            if (kind_ == Kind::Tuple) return core::Value::tuple(std::move(items));
            return core::Value(std::move(items));
        }
        case Kind::Dict: {
            if (const core::Value* v = core_value()) return *v;
            core::Dict d;
            for (const auto& [k, val] : native_dict().items) {
                auto ck = k.to_core();
                auto cv = val.to_core();
                if (!ck || !cv) return std::nullopt;
                d.set(*ck, std::move(*cv));
            }
            return core::Value(std::move(d));
        }
        default: return std::nullopt;
    }
}

std::optional<Object> CallArgs::take(std::string_view name) {
    for (auto it = keywords.begin(); it != keywords.end(); ++it) {
        if (it->first == name) {
            Object v = std::move(it->second);
            // Erasing ends the use of the iterator, hence the immediate return. Whatever is still
            // in keywords after the takes are the names the callee did not ask for.
            keywords.erase(it);
            return v;
        }
    }
    return std::nullopt;
}

const Object* Module::find(std::string_view name) const {
    for (const auto& [k, v] : exports) {
        if (k == name) return &v;
    }
    return nullptr;
}

}  // namespace quvenor::templating
