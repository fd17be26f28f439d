/*
 * Gives template values the conversions and subscripts of Python, with exceptions to match.
 * int_coerced and float_coerced turn texts and numbers into one numeric type and pass other kinds
 * through; wide_int_text covers the whole numbers that do not fit the 64 bits of int_coerced.
 * subscript handles dicts, sequences and texts, and repeat hands its work to the template engine's
 * multiplication.
 */
#include "reporting/python_values.hpp"

#include <cmath>
#include <cstdio>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"
#include "templating/access.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting {

using templating::type_name;
using Kind = Object::Kind;

Object int_coerced(const Object& x) {
    if (x.is_text()) return Object::integer(core::py::parse_int(x.str()));
    if (x.kind() != Kind::Float) return x;
    const double f = x.float_value();
    if (std::isnan(f)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(f)) throw core::OverflowError("cannot convert float infinity to integer");
    // The bounds are 2^63 and -2^63, which a double holds exactly. The upper one is already too
    // large and the lower one still fits; a cast beyond them would be undefined. The cast drops
    // the fraction, so -2.7 gives -2.
    if (f >= 9223372036854775808.0 || f < -9223372036854775808.0)
        throw core::OverflowError("int too large to convert to int64");
    return Object::integer(static_cast<std::int64_t>(f));
}

// Yields digits only for an integer outside int64: the float 1e19 gives `10000000000000000000`,
// while a number that fits or a text that is no integer gives nullopt.
std::optional<std::string> wide_int_text(const Object& x) {
    std::string text;
    if (x.is_text()) {
        std::int64_t fits = 0;
        if (core::py::try_parse_int(x.str(), fits) || !core::py::try_int_text(x.str(), text)) return std::nullopt;
        return text;
    }
    if (x.kind() != Kind::Float) return std::nullopt;
    const double f = std::trunc(x.float_value());
    if (!std::isfinite(f) || (f < 9223372036854775808.0 && f >= -9223372036854775808.0)) return std::nullopt;
    // A double this large is a whole number, which "%.0f" writes digit for digit.
    char digits[400];
    // The largest double has 309 digits, so 400 leaves room for the sign and the terminator.
    std::snprintf(digits, sizeof digits, "%.0f", f);
    return std::string(digits);
}

Object float_coerced(const Object& x) {
    if (x.is_text()) return Object::number(core::py::parse_float(x.str()));
    if (x.is_int_like()) return Object::number(x.float_value());
    return x;
}

Object subscript(const Object& obj, const Object& key) {
    if (obj.is_undefined()) obj.fail_undefined();
    if (obj.is_dict()) {
        if (auto found = obj.dict_find(key)) return *found;
        throw core::KeyError(templating::to_repr(key));
    }
    if (obj.is_seq() || obj.is_text()) {
        const bool text = obj.is_text();
        if (!key.is_int_like()) {
            if (text) throw core::TypeError("string indices must be integers, not '" + type_name(key) + "'");
            throw core::TypeError(type_name(obj) + " indices must be integers or slices, not " + type_name(key));
        }
        const auto n = static_cast<std::int64_t>(templating::length(obj));
        auto i = key.int_value();
        // A negative key counts from the end: with n = 3, -1 becomes 2, while -4 becomes -1 and is
        // out of range.
        if (i < 0) i += n;
        if (i < 0 || i >= n) throw core::IndexError((text ? std::string("string") : type_name(obj)) + " index out of range");
        if (text) return Object::text(core::utf8::slice(obj.str(), i, i + 1));
        return obj.seq_at(static_cast<std::size_t>(i));
    }
    throw core::TypeError("'" + type_name(obj) + "' object is not subscriptable");
}

std::string repeat(std::string_view text, const Object& count) {
    return std::string(templating::binary(templating::BinaryOp::Mul, Object::text(std::string(text)), count).str());
}

}  // namespace quvenor::reporting
