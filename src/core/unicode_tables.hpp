// Unicode character properties that Python's text rules depend on.
#pragma once

namespace quvenor::core::unicode {

// str.isprintable() for one code point: false for categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs
// (ASCII space excepted).
bool is_printable(char32_t c);
// The value 0..9 of a decimal digit (category Nd), or -1.
int decimal_value(char32_t c);

}  // namespace quvenor::core::unicode
