// The parts of Python's number and text formatting that format() and %-formatting share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quvenor::core::py::formatting {

// One parsed format spec: [[fill]align][sign][z][#][0][width][grouping][.precision][type].
struct FormatSpec {
    char32_t fill = U' ';
    char align = '>';        // '<', '>', '^' or '='
    char sign = 0;           // 0 (none given), '-', '+' or ' '
    bool no_negative_zero = false;
    bool alternate = false;
    std::int64_t width = -1;
    char grouping = 0;       // 0, ',' or '_'
    std::int64_t precision = -1;
    char32_t type = 0;       // 0 when none is given
};

// Parses `spec` as format() does for a value of `type_name` whose type letter and alignment
// default to `default_type` and `default_align`; malformed specs are ValueErrors with
// Python's texts.
FormatSpec parse(std::string_view spec, char32_t default_type, char default_align,
                 const char* type_name);

// Lays out a number: sign, prefix ("0x"), the integer digits (grouped by spec.grouping) and
// the rest (decimal point, fraction, exponent, '%'), padded to spec.width.
std::string layout_number(std::string_view sign, std::string_view prefix, std::string_view digits,
                          std::string_view rest, const FormatSpec& spec);

// Pads a text to spec.width code points with spec.fill.
std::string pad_text(std::string_view text, const FormatSpec& spec);

// Digits of an unsigned magnitude for the integer types 'd', 'b', 'o', 'x', 'X'.
std::string integer_digits(std::uint64_t magnitude, char type);

// The formatted magnitude of a float (no sign) for type 'e', 'E', 'f', 'F', 'g', 'G' or
// 'r' (repr digits) with the given precision; inf and nan in the type's case.
std::string float_magnitude(double x, char type, std::int64_t precision, bool alternate);

// The sign text of a number: "-" when negative, else "+", " " or "" by the sign option.
std::string_view sign_text(bool negative, char sign);

// format() of a number or text once the format spec is parsed.
std::string format_int(std::int64_t x, const FormatSpec& spec, const char* type_name);
std::string format_float(double x, FormatSpec spec, const char* type_name);
std::string format_text(std::string_view s, const FormatSpec& spec, const char* type_name);

// An OverflowError for a code point outside range(0x110000).
[[noreturn]] void throw_char_range();

}  // namespace quvenor::core::py::formatting
