// UTF-8 texts counted, padded and cut by code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quvenor::core::utf8 {

// Number of code points.
std::size_t length(std::string_view s);
// Decodes one code point at s[pos], advancing pos; invalid bytes decode as themselves.
char32_t decode(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of cp; past U+10FFFF it appends U+FFFD.
void append(std::string& out, char32_t cp);
// Byte offset of the first invalid UTF-8 sequence, or npos when the text is valid.
std::size_t first_invalid(std::string_view s);
// Python's bytes.decode("utf-8", "replace"): every maximal invalid part (the longest start of a
// well-formed sequence, or one stray byte) becomes U+FFFD.
std::string replace_invalid(std::string_view s);
// Python's s[start:stop] in code points (negative values count from the end).
std::string slice(std::string_view s, std::ptrdiff_t start, std::ptrdiff_t stop);
// Pads to `width` code points: align '<', '>' or '^' with `fill`.
std::string pad(std::string_view s, std::size_t width, char align, char32_t fill = U' ');

}  // namespace quvenor::core::utf8
