#include "client/legacy_encoders.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/digest.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/unicode_tables.hpp"
#include "core/utf8.hpp"

namespace quvenor::client::legacy {
namespace {

ClassState& state() {
    static ClassState the_state;
    return the_state;
}

// The exact value of an integer text that core's int() reader refuses as beyond int64: its sign
// and its decimal digits (non-ASCII ones included) without white space, underscores and leading
// zeros. nullopt for any other text.
std::optional<Integer> large_integer(std::string_view text) {
    try {
        core::py::parse_int(text);
        return std::nullopt;
    } catch (const core::OverflowError&) {
    } catch (const core::ValueError&) {
        return std::nullopt;
    }
    bool negative = false;
    std::string digits;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = core::utf8::decode(text, pos);
        int digit = core::unicode::decimal_value(c);
        if (c == U'-') {
            negative = true;
        } else if (digit > 0 || (digit == 0 && !digits.empty())) {
            digits += static_cast<char>('0' + digit);
        }
    }
    return Integer{negative ? "-" + digits : digits};
}

Encoded checksum(std::string_view text) { return integer(core::digest::crc32(text)); }

}  // namespace

Integer integer(std::int64_t value) { return Integer{std::to_string(value)}; }

Integer integer_part(double x) {
    // Adding 0.0 turns a negative zero into zero, which int() writes as 0.
    double whole = std::trunc(x) + 0.0;
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", whole);
    return Integer{buffer};
}

void append_text(std::string& out, const Encoded& value) {
    if (const Integer* i = std::get_if<Integer>(&value)) {
        out += i->digits;
    } else {
        core::py::append_float_repr(out, std::get<double>(value));
    }
}

std::string text(const Encoded& value) {
    std::string out;
    append_text(out, value);
    return out;
}

std::optional<std::size_t> ClassState::position(const ClassKey& key) const {
    auto it = positions_.find(key);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
}

std::size_t ClassState::record(const ClassKey& key, const std::string& label, bool reverse) {
    std::size_t at = classlist_.size();
    positions_.emplace(key, at);
    classlist_.push_back(key);
    raw_classlist_.push_back(label);
    if (reverse) revmapping_.set(key, label);
    return at;
}

const ClassState& class_state() { return state(); }

void reset_class_state() { state() = ClassState(); }

std::string remove_bad_chars(std::string_view x) {
    std::string out;
    out.reserve(x.size());
    for (char c : x) {
        if (c != '"' && c != ',' && c != '(' && c != ')') out += c;
    }
    return out;
}

std::optional<double> Encoders::scale() const {
    double p = std::pow(10.0, static_cast<double>(rounding_));
    if (!std::isfinite(p) || p == 0.0) return std::nullopt;
    return p;
}

Encoded Encoders::convert(std::string_view cell) const {
    // An integer text is its integer, whatever the rounding.
    std::int64_t small = 0;
    if (core::py::try_parse_int(cell, small)) return integer(small);
    // A decimal text: as it is without rounding, else its integer part; other texts their checksum.
    double x = 0;
    if (!core::py::try_parse_float(cell, x) || std::isnan(x)) return checksum(cell);
    // Only a text that reads as a number beyond int64 can be a larger integer text.
    if (std::fabs(x) >= 9.2e18) {
        if (std::optional<Integer> exact = large_integer(cell)) return *std::move(exact);
    }
    if (rounding_ == -1) return x;
    if (std::optional<double> p = scale()) {
        double y = (x * *p) / *p;
        if (std::isfinite(y)) return integer_part(y);
    }
    return checksum(cell);
}

Encoded Encoders::convertclassid(std::string_view cell) const {
    std::string value(cell);
    if (value.empty()) throw core::ValueError("All cells in the target column must contain a class label.");
    if (!mapping_.empty()) return mapped_class(value);

    // Without a user mapping, a numeric label's class is its integer part, keyed by that text.
    ClassState& classes = state();
    double x = 0;
    if (core::py::try_parse_float(value, x) && !std::isnan(x)) {
        std::optional<double> k;
        if (rounding_ == -1) {
            double hundredfold = x * 100.0;
            if (std::isfinite(hundredfold)) k = std::trunc(std::trunc(hundredfold) / 100.0);
        } else if (std::optional<double> p = scale()) {
            double y = (x * *p) / *p;
            if (std::isfinite(y)) k = std::trunc(y);
        }
        if (k) {
            Integer id = integer_part(*k);
            ClassKey key = id.digits;
            if (!classes.position(key)) classes.record(key, value, true);
            return id;
        }
    }
    // Any other label: its checksum is the key, and its class the key's position in the list.
    ClassKey key = core::digest::crc32(value);
    if (std::optional<std::size_t> at = classes.position(key)) return integer(static_cast<std::int64_t>(*at));
    return integer(static_cast<std::int64_t>(classes.record(key, value, true)));
}

// The user-mapped value of a label, which must be an integer (3 and 3.0 are, 2.5 and the text
// "3" are not); a value that int() cannot read at all fails with int()'s own error.
Encoded Encoders::mapped_class(const std::string& value) const {
    const core::Value* result = mapping_.find(core::Value(value));
    if (!result) {
        throw core::ValueError("Class label '" + value + "' encountered in input not defined in user-provided mapping.");
    }
    const core::ValueError not_integral("Class labels must be mapped to integer values.");
    Encoded id;
    switch (result->type()) {
        case core::Value::Type::Bool:
        case core::Value::Type::Int:
            id = integer(result->as_int());
            break;
        case core::Value::Type::Float: {
            double x = result->as_float();
            if (std::isnan(x)) throw core::ValueError("cannot convert float NaN to integer");
            if (std::isinf(x)) throw core::OverflowError("cannot convert float infinity to integer");
            if (x != std::trunc(x)) throw not_integral;
            id = x;
            break;
        }
        case core::Value::Type::Str:
            try {
                core::py::parse_int(result->as_str());
            } catch (const core::OverflowError&) {
            }
            throw not_integral;
        default:
            throw core::TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                                  result->type_name() + "'");
    }
    ClassState& classes = state();
    ClassKey key = text(id);
    if (!classes.position(key)) classes.record(key, value, false);
    return id;
}

bool iscontiguous(const std::vector<ClassKey>& list) {
    std::vector<std::pair<double, const std::string*>> numbered;
    numbered.reserve(list.size());
    for (const ClassKey& key : list) {
        // A checksum, a text that is no number and a nan never match a position's text.
        const std::string* text = std::get_if<std::string>(&key);
        double x = 0;
        if (!text || !core::py::try_parse_float(*text, x) || std::isnan(x)) return false;
        numbered.emplace_back(x, text);
    }
    // Sorted by number, every key must be the text of its own position.
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        if (*numbered[i].second != std::to_string(i)) return false;
    }
    return true;
}

KeyedTable<std::size_t> makecontiguous(const std::vector<ClassKey>& list, const KeyedTable<std::string>& revmapping) {
    KeyedTable<std::size_t> mapping;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (revmapping.empty()) {
            mapping.set(list[i], i);
            continue;
        }
        const std::string* label = revmapping.find(list[i]);
        if (!label) {
            const std::string* text = std::get_if<std::string>(&list[i]);
            throw core::KeyError(text ? core::py::repr_str(*text) : std::to_string(std::get<std::uint32_t>(list[i])));
        }
        mapping.set(*label, i);
    }
    return mapping;
}

}  // namespace quvenor::client::legacy
