/*
 * Applies Python's rules for attributes, subscripts, slices, iteration and length to template
 * values, choosing by the object's kind and keeping no state. Single lookups go through
 * lookup_item and attribute_only, and a miss becomes an undefined member that remembers object and
 * key; slicing, iteration and length throw a TypeError for a kind they do not support. Texts are
 * addressed by code point, not byte, with a shorter path for ASCII. Positions are normalised by
 * normalise_index for one index and by adjust_slice for a slice.
 */
#include "templating/access.hpp"

#include <limits>

#include "core/errors.hpp"
#include "core/utf8.hpp"
#include "templating/loop.hpp"
#include "templating/methods.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::templating {

namespace {

using Kind = Object::Kind;

// Byte offsets of each code point, plus the end.
std::vector<std::size_t> code_point_offsets(std::string_view s) {
    // For "aé" the result is 0, 1, 3: code point k spans offsets[k] to offsets[k + 1], and the
    // extra end entry spares the last one a special case.
    std::vector<std::size_t> offsets;
    offsets.reserve(s.size() + 1);
    std::size_t pos = 0;
    while (pos < s.size()) {
        offsets.push_back(pos);
        // Moves pos past the code point just read, which is what ends the loop.
        core::utf8::decode(s, pos);
    }
    offsets.push_back(s.size());
    return offsets;
}

// In an ASCII text byte and code point positions coincide, so callers can index it directly and
// skip building the offset table.
bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Counts a negative index from the end and rejects what still lies outside: with n = 3, -1 becomes
// 2, while -4 and 3 give nullopt.
std::optional<std::int64_t> normalise_index(std::int64_t i, std::size_t n) {
    auto len = static_cast<std::int64_t>(n);
    if (i < 0) i += len;
    if (i < 0 || i >= len) return std::nullopt;
    return i;
}

// Returns nullopt both for an index out of range and for a kind without positions, so callers need
// only one test for a miss.
std::optional<Object> index_item(const Object& obj, std::int64_t index) {
    switch (obj.kind()) {
        case Kind::List:
        case Kind::Tuple: {
            auto i = normalise_index(index, obj.seq_size());
            if (!i) return std::nullopt;
            return obj.seq_at(static_cast<std::size_t>(*i));
        }
        case Kind::Range: {
            auto i = normalise_index(index, obj.range_size());
            if (!i) return std::nullopt;
            // Computed without listing the range: index -1 of range(10, 20, 3), which has 4 items,
            // becomes 3 and gives 10 + 3 * 3 = 19.
            return Object::integer(obj.range_start() + *i * obj.range_step());
        }
        case Kind::Str:
        case Kind::Markup: {
            std::string_view s = obj.str();
            Object r;
            if (is_ascii(s)) {
                auto i = normalise_index(index, s.size());
                if (!i) return std::nullopt;
                r = Object::text(std::string(1, s[static_cast<std::size_t>(*i)]));
            } else {
                auto offsets = code_point_offsets(s);
                // The table has one entry more than there are code points, hence the - 1.
                auto i = normalise_index(index, offsets.size() - 1);
                if (!i) return std::nullopt;
                auto k = static_cast<std::size_t>(*i);
                r = Object::text(std::string(s.substr(offsets[k], offsets[k + 1] - offsets[k])));
            }
            // A character taken from Markup stays Markup instead of falling back to plain text.
            return obj.is_markup() ? Object::markup(r.str_ref()) : r;
        }
        default: return std::nullopt;
    }
}

// The item lookup of `obj[key]` without any fallback.
std::optional<Object> lookup_item(const Object& obj, const Object& key) {
    if (obj.is_dict()) {
        try {
            return obj.dict_find(key);
        } catch (const core::TypeError&) {
            // A key the dict refuses with a TypeError counts as absent, so get_item ends in an
            // undefined member rather than an error.
            return std::nullopt;
        }
    }
    // Dicts have returned above, so an integer is a key for them and never a position.
    if (key.is_int_like()) return index_item(obj, key.int_value());
    return std::nullopt;
}

// Looks for methods first, then loop or module names. Dict entries are left out on purpose of
// order: get_attribute tries them after this step, get_item before it.
std::optional<Object> attribute_only(const Object& obj, std::string_view name) {
    if (auto m = method_attribute(obj, name)) return m;
    if (obj.kind() == Kind::Loop) return loop_attribute(obj, name);
    if (obj.kind() == Kind::Module) {
        if (const Object* v = obj.as_module().find(name)) return *v;
    }
    return std::nullopt;
}

// A slice after clamping. Element i, for i below count, sits at start + i * step; loops run on
// count, so only the range case needs stop.
struct SliceRange {
    std::int64_t start, stop, step;
    std::size_t count;
};

// nullopt stands for a bound given as None, whose default depends on the sign of the step and is
// filled in by adjust_slice.
std::optional<std::int64_t> slice_bound(const Object& v) {
    if (v.is_none()) return std::nullopt;
    if (v.is_int_like()) return v.int_value();
    throw core::TypeError("slice indices must be integers or None or have an __index__ method");
}

// Python's PySlice_AdjustIndices.
SliceRange adjust_slice(std::size_t length, const Object& start_obj, const Object& stop_obj,
                        const Object& step_obj) {
    // All three are converted before the step is tested, so a bound of the wrong type raises
    // TypeError even when the step is 0.
    auto step_opt = slice_bound(step_obj);
    auto start_opt = slice_bound(start_obj);
    auto stop_opt = slice_bound(stop_obj);
    std::int64_t step = step_opt.value_or(1);
    // Must precede the count below, which divides by step.
    if (step == 0) throw core::ValueError("slice step cannot be zero");
    auto len = static_cast<std::int64_t>(length);
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    // Open ends start as extreme values and are cut to size by clamp. For length 5 and step -1,
    // start becomes 4 and stop becomes -1, the place before the first item, so the count is (4 + 1
    // - 1) / 1 + 1 = 5.
    std::int64_t start = start_opt.value_or(step < 0 ? big : 0);
    std::int64_t stop = stop_opt.value_or(step < 0 ? -big : big);
    // Limits differ by direction: 0 to len going forward, -1 to len - 1 going backward, so that
    // the excluded stop can lie just past either end.
    auto clamp = [&](std::int64_t& x) {
        if (x < 0) {
            x += len;
            if (x < 0) x = step < 0 ? -1 : 0;
        } else if (x >= len) {
            x = step < 0 ? len - 1 : len;
        }
    };
    clamp(start);
    clamp(stop);
    std::size_t count = 0;
    if (step < 0) {
        if (stop < start) count = static_cast<std::size_t>((start - stop - 1) / (-step) + 1);
    } else if (start < stop) {
        // Rounds up to include a last partial step: start 1, stop 8, step 3 gives (8 - 1 - 1) / 3
        // + 1 = 3, the positions 1, 4 and 7.
        count = static_cast<std::size_t>((stop - start - 1) / step + 1);
    }
    return {start, stop, step, count};
}

}  // namespace

// Methods win over dict entries here, so an entry that shares a method's name is reached only
// through get_item. Access on an undefined object goes to fail_undefined, while a missing name on
// any other object yields an undefined member.
Object get_attribute(const Object& obj, std::string_view name) {
    if (obj.is_undefined()) obj.fail_undefined();
    if (auto a = attribute_only(obj, name)) return *a;
    if (obj.is_dict()) {
        if (auto item = obj.dict_find_text(name)) return *item;
    }
    return Object::undefined_member(obj, Object::text(std::string(name)));
}

// The mirror of get_attribute: the item comes first, and only a text key goes on to attributes, so
// obj["name"] can still reach a method.
Object get_item(const Object& obj, const Object& key) {
    if (obj.is_undefined()) obj.fail_undefined();
    if (auto item = lookup_item(obj, key)) return *item;
    if (key.is_text()) {
        if (auto a = attribute_only(obj, key.str())) return *a;
    }
    return Object::undefined_member(obj, key);
}

// Slicing is Python's subscription: failures are errors, never Undefined.
Object get_slice(const Object& obj, const Object& start, const Object& stop, const Object& step) {
    if (obj.is_undefined()) obj.fail_undefined();
    switch (obj.kind()) {
        case Kind::List:
        case Kind::Tuple: {
            SliceRange r = adjust_slice(obj.seq_size(), start, stop, step);
            ObjectList items;
            items.reserve(r.count);
            for (std::size_t i = 0; i < r.count; ++i) {
                items.push_back(obj.seq_at(static_cast<std::size_t>(r.start + static_cast<std::int64_t>(i) * r.step)));
            }
            return obj.kind() == Kind::Tuple ? Object::tuple(std::move(items)) : Object::list(std::move(items));
        }
        case Kind::Range: {
            SliceRange r = adjust_slice(obj.range_size(), start, stop, step);
            // A slice of a range is again a range, computed from its ends: range(0, 10, 2) sliced
            // [1:4] gives range(2, 8, 2), and [::-1] gives start 8, stop -2, stride -2.
            std::int64_t first = obj.range_start() + r.start * obj.range_step();
            std::int64_t stride = r.step * obj.range_step();
            return Object::range(first, obj.range_start() + r.stop * obj.range_step(), stride);
        }
        case Kind::Str:
        case Kind::Markup: {
            std::string_view s = obj.str();
            std::string out;
            if (is_ascii(s)) {
                SliceRange r = adjust_slice(s.size(), start, stop, step);
                if (r.step == 1) {
                    // A step of 1 is one contiguous run. start is at most the size after clamping,
                    // which substr accepts, giving an empty text.
                    out.assign(s.substr(static_cast<std::size_t>(r.start), r.count));
                } else {
                    for (std::size_t i = 0; i < r.count; ++i) {
                        out += s[static_cast<std::size_t>(r.start + static_cast<std::int64_t>(i) * r.step)];
                    }
                }
            } else {
                auto offsets = code_point_offsets(s);
                SliceRange r = adjust_slice(offsets.size() - 1, start, stop, step);
                for (std::size_t i = 0; i < r.count; ++i) {
                    // k counts code points; the offsets turn it into a byte span, so a multi-byte
                    // character is copied whole, also when the step is negative.
                    auto k = static_cast<std::size_t>(r.start + static_cast<std::int64_t>(i) * r.step);
                    out.append(s.substr(offsets[k], offsets[k + 1] - offsets[k]));
                }
            }
            return obj.is_markup() ? Object::markup(std::move(out)) : Object::text(std::move(out));
        }
        case Kind::Dict: throw core::TypeError("unhashable type: 'slice'");
        default: throw core::TypeError("'" + type_name(obj) + "' object is not subscriptable");
    }
}

// Collects the items into a list of its own before the caller sees the first, so a dict or list
// that changes during a loop does not disturb the walk. An undefined value gives no items, unlike
// attribute access on it, which fails.
ObjectList iterate(const Object& v) {
    ObjectList items;
    switch (v.kind()) {
        case Kind::Undefined: return items;
        case Kind::List:
        case Kind::Tuple:
            items.reserve(v.seq_size());
            for (std::size_t i = 0; i < v.seq_size(); ++i) items.push_back(v.seq_at(i));
            return items;
        case Kind::Dict:
        case Kind::DictKeys: {
            // A dict iterates over its keys, as its keys view does, so both share this branch.
            const Object& d = v.is_dict() ? v : v.view_dict();
            d.dict_each([&](const Object& k, const Object&) { items.push_back(k); });
            return items;
        }
        case Kind::DictValues:
            v.view_dict().dict_each([&](const Object&, const Object& val) { items.push_back(val); });
            return items;
        case Kind::DictItems:
            // Each entry becomes a tuple of key and value.
            v.view_dict().dict_each([&](const Object& k, const Object& val) { items.push_back(Object::tuple({k, val})); });
            return items;
        case Kind::Range: {
            std::size_t n = v.range_size();
            items.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                items.push_back(Object::integer(v.range_start() + static_cast<std::int64_t>(i) * v.range_step()));
            }
            return items;
        }
        case Kind::Str:
        case Kind::Markup: {
            std::string_view s = v.str();
            std::size_t pos = 0;
            while (pos < s.size()) {
                std::size_t begin = pos;
                core::utf8::decode(s, pos);
                // Cut from begin to the advanced pos, so each item is one whole code point.
                std::string ch(s.substr(begin, pos - begin));
                items.push_back(v.is_markup() ? Object::markup(std::move(ch)) : Object::text(std::move(ch)));
            }
            return items;
        }
        case Kind::Loop: return v.as_loop().items;
        default: throw core::TypeError("'" + type_name(v) + "' object is not iterable");
    }
}

// Accepts the same kinds as iterate. Texts count code points, so "aé" has length 2 although it
// takes 3 bytes in UTF-8.
std::size_t length(const Object& v) {
    switch (v.kind()) {
        case Kind::Undefined: return 0;
        case Kind::Str:
        case Kind::Markup: return core::utf8::length(v.str());
        case Kind::List:
        case Kind::Tuple: return v.seq_size();
        case Kind::Dict: return v.dict_size();
        case Kind::Range: return v.range_size();
        case Kind::DictItems:
        case Kind::DictKeys:
        case Kind::DictValues: return v.view_dict().dict_size();
        case Kind::Loop: return v.as_loop().length();
        default: throw core::TypeError("object of type '" + type_name(v) + "' has no len()");
    }
}

}  // namespace quvenor::templating
