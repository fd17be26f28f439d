/*
 * Translates state values to a form JSON can hold and back, by recursion through lists, tuples and
 * dicts. The kKinds table drives both directions: encode asks it whether a tagged dict may be
 * written as it is, and decode uses it to check and rebuild one. Whatever decode would read
 * differently from what was meant is wrapped in a "__dict__" list of pairs, so the two functions
 * must agree on which tags are reserved.
 */
#include "backend/model/state_codec.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

#include "backend/model/ndarray.hpp"
#include "backend/model/network_form.hpp"
#include "backend/model/pca.hpp"
#include "backend/model/tagged.hpp"
#include "core/errors.hpp"

namespace quvenor::model::state_codec {
namespace {

constexpr std::string_view kTupleTag = "__tuple__";
constexpr std::string_view kDictTag = "__dict__";

struct Kind {
    std::string_view tag;
    core::Value (*canonical)(const core::Value&);
};

// Each function checks a tagged Value and rebuilds it in canonical form, with a ValueError when it
// is not valid. A row added here also reserves its tag, since is_tag_name looks the name up in
// this table.
const Kind kKinds[] = {
    {NdArray::TAG, [](const core::Value& v) { return NdArray::from_value(v).to_value(); }},
    {PCA::TAG, [](const core::Value& v) { return PCA::from_value(v).to_value(); }},
    {NETWORK_TAG, checked_network},
};

const Kind* kind_of(std::string_view tag) {
    for (const auto& kind : kKinds) {
        if (kind.tag == tag) return &kind;
    }
    return nullptr;
}

bool is_tag_name(std::string_view key) { return key == kTupleTag || key == kDictTag || kind_of(key) != nullptr; }

// Equal in kind and bits (-0.0 is not 0.0, every NaN is NaN), and dicts in the same order.
bool identical(const core::Value& a, const core::Value& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case core::Value::Type::Float: {
            double x = a.as_float(), y = b.as_float();
            // Plain == would take -0.0 for 0.0 and would find a NaN unequal to itself, so a value
            // holding a NaN could never count as canonical.
            return std::isnan(x) ? std::isnan(y) : std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
        }
        case core::Value::Type::List:
        case core::Value::Type::Tuple: {
            const auto &x = a.as_list(), &y = b.as_list();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!identical(x[i], y[i])) return false;
            }
            return true;
        }
        case core::Value::Type::Dict: {
            const auto &x = a.as_dict().items(), &y = b.as_dict().items();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!identical(x[i].first, y[i].first) || !identical(x[i].second, y[i].second)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

// Being valid is not enough, because decode will replace the value by its canonical form. A
// "__pca__" dict with components_ before mean_ passes the checks but comes back with mean_ first,
// so it is not identical and encode_dict writes it as pairs, which keep its order.
bool is_canonical_kind(const core::Value& v) {
    const Kind* kind = kind_of(tagged::single_key(v));
    if (kind == nullptr) return false;
    try {
        return identical(kind->canonical(v), v);
    } catch (const core::ValueError&) {
        return false;
    }
}

core::List encode_items(const core::List& items) {
    core::List out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(encode(item));
    return out;
}

core::Value encode_dict(const core::Value& v) {
    // This test must come first: a valid array also has a tag name as its single key and would
    // otherwise be wrapped as pairs.
    if (is_canonical_kind(v)) return v;
    // A user's dict that happens to look tagged must not be written bare. {"__tuple__": 5} becomes
    // {"__dict__": [["__tuple__", 5]]}, which decode_pairs turns back into the one-key dict.
    bool plain = !is_tag_name(tagged::single_key(v));
    for (const auto& [key, value] : v.as_dict()) plain = plain && key.is_str();
    if (plain) {
        core::Dict out;
        for (const auto& [key, value] : v.as_dict()) out.set(key, encode(value));
        return core::Value(std::move(out));
    }
    core::List pairs;
    pairs.reserve(v.size());
    // Keys are encoded too, so a tuple key (1, 2) is stored as {"__tuple__": [1, 2]} and becomes a
    // tuple again before it is used as a key.
    for (const auto& [key, value] : v.as_dict()) pairs.push_back(core::Value::list({encode(key), encode(value)}));
    return core::Value::dict({{core::Value(kDictTag), core::Value(std::move(pairs))}});
}

core::List decode_items(const core::List& items) {
    core::List out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(decode(item));
    return out;
}

core::Value decode_pairs(const core::Value& pairs) {
    if (!pairs.is_list()) throw core::ValueError("a tagged dict must hold a list of [key, value] pairs");
    core::Dict out;
    for (const auto& pair : pairs.as_list()) {
        if (!pair.is_list() || pair.size() != 2) throw core::ValueError("a tagged dict must hold [key, value] pairs");
        core::Value key = decode(pair[0]);
        try {
            // A decoded key can be a list or another kind that has no hash. Asking for the hash
            // before the insertion turns the TypeError into a ValueError, the type that the state
            // file reader reports with the field's name.
            key.hash();
        } catch (const core::TypeError&) {
            throw core::ValueError(std::string("a dict key cannot be a ") + key.type_name());
        }
        out.set(key, decode(pair[1]));
    }
    return core::Value(std::move(out));
}

}  // namespace

core::Value encode(const core::Value& v) {
    switch (v.type()) {
        case core::Value::Type::List: return core::Value(encode_items(v.as_list()));
        case core::Value::Type::Tuple:
            return core::Value::dict({{core::Value(kTupleTag), core::Value(encode_items(v.as_list()))}});
        case core::Value::Type::Dict: return encode_dict(v);
        default: return v;
    }
}

core::Value decode(const core::Value& v) {
    if (v.is_list()) return core::Value(decode_items(v.as_list()));
    if (!v.is_dict()) return v;
    // For a dict without exactly one text key the tag is empty, matches no branch below and leaves
    // the dict to the plain copy at the end.
    std::string_view tag = tagged::single_key(v);
    // Unlike encode, decode has no fallback: a dict under a kind's tag must be valid, or the
    // ValueError goes to the caller.
    if (const Kind* kind = kind_of(tag)) return kind->canonical(v);
    // The tag has just been matched, so body cannot return null here or in the tuple branch.
    if (tag == kDictTag) return decode_pairs(*tagged::body(v, kDictTag));
    if (tag == kTupleTag) {
        const core::Value& items = *tagged::body(v, kTupleTag);
        if (!items.is_list()) throw core::ValueError("a tagged tuple must hold a list of items");
        return core::Value::tuple(decode_items(items.as_list()));
    }
    core::Dict out;
    for (const auto& [key, value] : v.as_dict()) out.set(key, decode(value));
    return core::Value(std::move(out));
}

}  // namespace quvenor::model::state_codec
