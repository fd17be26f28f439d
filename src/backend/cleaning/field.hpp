// One attribute field of an input row turned into the text the cleaned table carries for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/pytext_short_decimal.hpp"

namespace quvenor::cleaning {

// `x` without any '"', ',', '(' or ')'; everything else, white space included, stays in order.
std::string remove_bad_chars(std::string_view x);
// The same text appended to `out`.
void append_without_bad_chars(std::string& out, std::string_view x);

// The number text of the field read by float() (Python's float repr), or, when the field is no
// number, the CRC-32 of the UTF-8 bytes of remove_bad_chars(field) as an unsigned decimal.
std::string convert_field(std::string_view field);

// The same text appended to `out`.
void append_converted_field(std::string& out, std::string_view field);

// Bytes a converted field may fill at its output: its own size or a float repr's room.
constexpr std::size_t converted_field_room(std::size_t field_size) {
    return field_size > core::py::kFloatReprRoom ? field_size : core::py::kFloatReprRoom;
}

// The conversion of a field that is not a plain decimal, written at `out`.
char* write_converted_other_field(char* out, std::string_view field);

// A text that starts with an ASCII letter float() can read starts with one of "iInN" (inf,
// infinity, nan); any other first letter makes it no number.
inline bool starts_with_other_letter(std::string_view field) {
    if (field.empty()) return false;
    const char c = static_cast<char>(field[0] | 0x20);
    return c >= 'a' && c <= 'z' && c != 'i' && c != 'n';
}

// The converted field written at `out`, which has converted_field_room(field.size()) bytes of
// room; returns its end. Inline, for the plain decimals that make up most tables.
inline char* write_converted_field(char* out, std::string_view field) {
    if (!starts_with_other_letter(field)) {
        if (char* end = core::py::write_short_decimal_repr(out, field)) return end;
    }
    return write_converted_other_field(out, field);
}

}  // namespace quvenor::cleaning
