// One attribute field of an input row turned into the text the cleaned table carries for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/pytext.hpp"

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
// The same text written at `out`, which has converted_field_room(field.size()) bytes of room;
// returns its end.
char* write_converted_field(char* out, std::string_view field);

}  // namespace quvenor::cleaning
