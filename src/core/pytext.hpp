// Python's text forms: repr and str of values, float repr, format() and %-formatting,
// round(), the int() and float() text grammars, and Python's white-space rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace quvenor::core::py {

// repr(x) and str(x) exactly as Python 3 prints them.
std::string repr(const Value& v);
std::string str(const Value& v);
// repr of a text: quotes and escapes by Python's rule.
std::string repr_str(std::string_view s);
// repr of a bytes value: b'a,', b'\x00\x1f', b"it's".
std::string repr_bytes(std::string_view bytes);
// str of a bool: "True" or "False".
inline const char* str_bool(bool b) { return b ? "True" : "False"; }
// repr(float): shortest round-trip digits laid out by Python's rule.
std::string float_repr(double x);
// Appends float_repr(x) to out without a temporary string.
void append_float_repr(std::string& out, double x);
// Room that a float repr writer may fill at `out`, beyond the text it returns the end of: the
// longest repr and fixed-size copies of its digits.
inline constexpr std::size_t kFloatReprRoom = 48;
// Writes float_repr(x) at `out` (kFloatReprRoom bytes of room) and returns its end.
char* write_float_repr(char* out, double x);
// The plain decimals' road to float_repr(float(text)): core/pytext_short_decimal.hpp.
// A float as Python source text: float_repr(x) for a finite value, else float('inf'),
// -float('inf') or float('nan'), which read back where the bare words inf and nan do not.
std::string float_source(double x);

// format(value, spec): the format-spec mini-language ("{:>8.2%}" takes ">8.2%").
// A spec a value's type does not accept is a ValueError with Python's text.
std::string format(const Value& v, std::string_view spec);
std::string format(double x, std::string_view spec);
std::string format(std::int64_t x, std::string_view spec);

// "fmt" % args: a tuple gives the arguments one by one; any other value, a list too, is the one
// argument, as in Python. A dict argument also serves "%(key)s".
std::string percent_format(std::string_view fmt, const Value& args);

// round(x, ndigits) as Python rounds a float (correctly rounded, ties to even on the decimal).
double round(double x, int ndigits);
// round(x) with no digits: the nearest integer, ties to even. OverflowError/ValueError for inf/nan,
// OverflowError beyond int64.
std::int64_t round_to_int(double x);

// int(text) and float(text) grammars with Python's error texts:
// "invalid literal for int() with base 10: '2.0'", "could not convert string to float: 'x'".
// Values are int64: an integer text beyond its range is an OverflowError.
std::int64_t parse_int(std::string_view text);
double parse_float(std::string_view text);
// Non-throwing forms: false when the text is not in the grammar (or the integer is too large).
bool try_parse_int(std::string_view text, std::int64_t& out);
bool try_parse_float(std::string_view text, double& out);
// str(int(text)) for an integer of any size ("+0_7" gives "7"); false when the text is not in
// int()'s grammar.
bool try_int_text(std::string_view text, std::string& out);

// str.strip(), str.rstrip(), str.lstrip() with Python's white-space set (Unicode included).
std::string strip(std::string_view s);
std::string rstrip(std::string_view s);
std::string lstrip(std::string_view s);
bool is_space(char32_t c);

// str(datetime.timedelta(seconds=...)): "0:00:01.500000", "1 day, 2:03:04".
std::string timedelta_text(double seconds);

// ast.literal_eval for dict/list/tuple/str/int/float/True/False/None texts (and nan/inf where the
// product writes them); names, calls and operators are a ValueError ("malformed node or string
// ..."), broken text a SyntaxError. Sets, string prefixes, complex numbers and \N{...} escapes
// are refused with a ValueError; integers beyond int64 are an OverflowError.
Value literal_eval(std::string_view text);

}  // namespace quvenor::core::py
