// JSON documents in the forms of Python's json module: `parse` reads what json.loads reads,
// `dumps` writes byte for byte what json.dumps writes.
#pragma once

#include <string>
#include <string_view>

#include "core/value.hpp"

namespace quvenor::core::json {

// json.loads of a UTF-8 text. Objects become Dicts in document order (a repeated key keeps its
// first place and takes the last value); numbers with '.', 'e' or 'E' become Float, others Int.
// NaN, Infinity and -Infinity are accepted, and lone surrogate escapes are kept as the UTF-8 form
// of their code point, as Python keeps them. Limitation: an integer outside int64 becomes the
// nearest Float, where Python keeps it exact.
// Malformed text is a ValueError in Python's words with its place, e.g.
// "Expecting value: line 1 column 1 (char 0)"; a string that is not UTF-8 is a UnicodeDecodeError
// placed the same way.
Value parse(std::string_view text);

// json.dumps(v, indent=indent, sort_keys=sort_keys) with Python's other defaults: ASCII-only
// output (\uXXXX, surrogate pairs beyond the first plane), NaN/Infinity/-Infinity, float repr,
// tuples as arrays, and separators ", " and ": " (",", ": " when indented). A negative indent
// writes one line; 0 and more put every member on its own line. No final line end.
// A dict key that JSON cannot name (a tuple) is a TypeError, as are keys sort_keys cannot order.
std::string dumps(const Value& v, int indent = -1, bool sort_keys = false);

// The same with separators=(item_sep, key_sep), e.g. (",", ":") for the compact form.
std::string dumps(const Value& v, int indent, std::string_view item_sep, std::string_view key_sep,
                  bool sort_keys = false);

}  // namespace quvenor::core::json
