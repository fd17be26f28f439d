/*
 * Formats bools, ints, floats and texts the way Python's format() does. The Value overload picks a
 * route by type; for these types parse() turns the spec into a FormatSpec with the type's default
 * letter and alignment, and format_int, format_float or format_text then refuses what does not fit
 * and builds the bare text. layout_number or pad_text adds grouping and padding last. Except for
 * ints, an empty spec skips parsing and gives the plain text.
 */
#include <cmath>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/pytext_format_spec.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace formatting {
namespace {

[[noreturn]] void throw_unknown_code(char32_t type, const char* type_name) {
    std::string code;
    // Codes above ASCII, and those up to the space, are shown in hex: U+00E9 reads "\xe9".
    if (type > 32 && type < 128) {
        code = std::string(1, static_cast<char>(type));
    } else {
        code = "\\x";
        code += integer_digits(type, 'x');
    }
    throw ValueError("Unknown format code '" + code + "' for object of type '" + type_name + "'");
}

bool has_nonzero_digit(std::string_view mantissa) {
    for (char c : mantissa) {
        if (c == 'e' || c == 'E') break;
        if (c >= '1' && c <= '9') return true;
    }
    return false;
}

}  // namespace

std::string format_int(std::int64_t x, const FormatSpec& spec, const char* type_name) {
    char32_t type = spec.type;
    switch (type) {
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
            // Float codes leave before the integer checks below, so a precision or 'z' stays
            // allowed for them. The cast rounds beyond 2^53: 9007199254740993 is formatted as
            // 9007199254740992.
            return format_float(static_cast<double>(x), spec, type_name);
        case 'b': case 'c': case 'd': case 'n': case 'o': case 'x': case 'X':
            break;
        default:
            throw_unknown_code(type, type_name);
    }
    if (spec.precision >= 0) throw ValueError("Precision not allowed in integer format specifier");
    if (spec.no_negative_zero) {
        throw ValueError("Negative zero coercion (z) not allowed in integer format specifier");
    }
    if (type == 'c') {
        if (spec.sign != 0) throw ValueError("Sign not allowed with integer format specifier 'c'");
        if (spec.alternate) {
            throw ValueError("Alternate form (#) not allowed with integer format specifier 'c'");
        }
        if (x < 0 || x > 0x10FFFF) throw_char_range();
        std::string text;
        utf8::append(text, static_cast<char32_t>(x));
        return layout_number("", "", text, "", spec);
    }
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 has
    // no signed counterpart.
    auto magnitude = x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
    std::string prefix;
    if (spec.alternate && type != 'd' && type != 'n') {
        prefix = type == 'X' ? "0X" : std::string("0") + static_cast<char>(type);
    }
    // Sign and prefix travel apart from the digits so that '=' padding can go between them: -255
    // with "#010x" gives "-0x00000ff".
    return layout_number(sign_text(x < 0, spec.sign), prefix,
                         integer_digits(magnitude, static_cast<char>(type)), "", spec);
}

std::string format_float(double x, FormatSpec spec, const char* type_name) {
    char type;
    bool add_dot_zero = false;
    switch (spec.type) {
        case 0:
            // Without a type letter, repr digits are used unless a precision asks for 'g'. Either
            // way the result must still look like a float: 1234.0 with ".6" yields "1234" from 'g'
            // and gets ".0" added below. The finite test there keeps "inf" and "nan" as they are.
            type = spec.precision < 0 ? 'r' : 'g';
            add_dot_zero = true;
            break;
        case 'n': type = 'g'; break;
        case '%': type = 'f'; break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            type = static_cast<char>(spec.type);
            break;
        default:
            throw_unknown_code(spec.type, type_name);
    }
    if (spec.type == '%') x *= 100;
    std::int64_t precision = spec.precision < 0 ? 6 : spec.precision;
    std::string magnitude = float_magnitude(x, type, precision, spec.alternate);
    if (add_dot_zero && std::isfinite(x) && magnitude.find_first_of(".e") == std::string::npos) {
        magnitude += ".0";
    }
    if (spec.type == '%') magnitude += '%';
    bool negative = std::signbit(x) && !std::isnan(x);
    // 'z' judges the rounded text, not the value: -0.001 with "z.1f" has magnitude "0.0" and loses
    // its sign. The finite test is needed because "inf" contains no digit either, and negative
    // infinity must keep its sign.
    if (negative && spec.no_negative_zero && std::isfinite(x) && !has_nonzero_digit(magnitude)) {
        negative = false;
    }
    // Only the leading digits may be grouped, so "1234.50" is split into "1234" and ".50". For
    // "inf" and "nan" the digit part is empty, which makes layout_number skip grouping.
    std::size_t digits = 0;
    while (digits < magnitude.size() && magnitude[digits] >= '0' && magnitude[digits] <= '9') ++digits;
    std::string_view text = magnitude;
    return layout_number(sign_text(negative, spec.sign), "", text.substr(0, digits),
                         text.substr(digits), spec);
}

std::string format_text(std::string_view s, const FormatSpec& spec, const char* type_name) {
    if (spec.type != 's') throw_unknown_code(spec.type, type_name);
    if (spec.sign == ' ') throw ValueError("Space not allowed in string format specifier");
    if (spec.sign != 0) throw ValueError("Sign not allowed in string format specifier");
    if (spec.no_negative_zero) {
        throw ValueError("Negative zero coercion (z) not allowed in string format specifier");
    }
    if (spec.alternate) throw ValueError("Alternate form (#) not allowed in string format specifier");
    if (spec.align == '=') throw ValueError("'=' alignment not allowed in string format specifier");
    if (spec.precision >= 0) {
        // Cutting comes before padding, so "hello" with "5.2" becomes "he" followed by three
        // spaces.
        return pad_text(utf8::slice(s, 0, static_cast<std::ptrdiff_t>(spec.precision)), spec);
    }
    return pad_text(s, spec);
}

}  // namespace formatting

std::string format(const Value& v, std::string_view spec) {
    using namespace formatting;
    switch (v.type()) {
        case Value::Type::Bool:
            if (spec.empty()) return str(v);
            // A bool with a nonempty spec is formatted as an integer; the type name is passed on
            // just for error messages.
            return format_int(v.as_int(), parse(spec, U'd', '>', "bool"), "bool");
        case Value::Type::Int: return format(v.as_int(), spec);
        case Value::Type::Float: return format(v.as_float(), spec);
        case Value::Type::Str:
            if (spec.empty()) return v.as_str();
            return format_text(v.as_str(), parse(spec, U's', '<', "str"), "str");
        default:
            if (spec.empty()) return str(v);
            throw TypeError(std::string("unsupported format string passed to ") + v.type_name() +
                            ".__format__");
    }
}

std::string format(double x, std::string_view spec) {
    if (spec.empty()) return float_repr(x);
    // The default type 0 tells format_float that no letter was given, which it treats differently
    // from an explicit 'g'.
    return formatting::format_float(x, formatting::parse(spec, 0, '>', "float"), "float");
}

std::string format(std::int64_t x, std::string_view spec) {
    return formatting::format_int(x, formatting::parse(spec, U'd', '>', "int"), "int");
}

}  // namespace quvenor::core::py
