// One attribute field of an input row turned into the text the cleaned table carries for it.
#pragma once

#include <string>
#include <string_view>

namespace quvenor::cleaning {

// `x` without any '"', ',', '(' or ')'; everything else, white space included, stays in order.
std::string remove_bad_chars(std::string_view x);
// The same text appended to `out`.
void append_without_bad_chars(std::string& out, std::string_view x);

// The number text of the field read by float() (Python's float repr), or, when the field is no
// number, the CRC-32 of the UTF-8 bytes of remove_bad_chars(field) as an unsigned decimal.
std::string convert_field(std::string_view field);

// The same text appended to `out`, the row's output buffer, without allocating per field.
void append_converted_field(std::string& out, std::string_view field);

}  // namespace quvenor::cleaning
