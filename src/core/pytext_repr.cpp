/*
 * Builds Python's repr and str text for values, strings and byte strings. Containers are walked
 * recursively, each level appending to one shared output string, so no temporary string is made
 * per element. Strings are decoded by code point and escaped where not printable, while byte
 * strings are handled one byte at a time. Both pick their quote character by the same rule.
 */
#include <charconv>
#include <cstdio>

#include "core/pytext.hpp"
#include "core/unicode_tables.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace {

// Emits the highest hex digit first and pads with zeros to the given count: 0xE9 with 2 digits
// starts at shift 4 and gives "e9". Higher bits that do not fit are dropped, so callers choose the
// count by the size of c.
void append_hex(std::string& out, char32_t c, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

void append_repr_str(std::string& out, std::string_view s) {
    bool has_single = s.find('\'') != std::string_view::npos;
    bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when the text has a single quote and no double one. With both
    // present, single quotes enclose the text and the inner ones are escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    out += quote;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t start = pos;
        char32_t c = utf8::decode(s, pos);
        if (c == static_cast<char32_t>(quote) || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (unicode::is_printable(c)) {
            // A printable character that is ASCII or took several bytes is copied from the source
            // unchanged.
            if (pos - start > 1 || c < 0x80) {
                out.append(s.substr(start, pos - start));
            } else {
                utf8::append(out, c);  // a stray byte that decoded as itself
            }
        } else if (c <= 0xFF) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c <= 0xFFFF) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out += "\\U";
            append_hex(out, c, 8);
        }
    }
    out += quote;
}

// Declared ahead because append_items and append_repr call each other for nested containers.
void append_repr(std::string& out, const Value& v);

void append_items(std::string& out, const List& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        append_repr(out, items[i]);
    }
}

void append_repr(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::None: out += "None"; break;
        case Value::Type::Bool: out += str_bool(v.as_bool()); break;
        case Value::Type::Int: {
            // The longest int64 text has 20 characters, so the buffer always suffices. to_chars
            // writes no terminator, hence the append up to the returned end.
            char buf[24];
            out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
            break;
        }
        case Value::Type::Float: append_float_repr(out, v.as_float()); break;
        case Value::Type::Str: append_repr_str(out, v.as_str()); break;
        case Value::Type::List:
            out += '[';
            append_items(out, v.as_list());
            out += ']';
            break;
        case Value::Type::Tuple:
            out += '(';
            append_items(out, v.as_list());
            // The comma tells a one-element tuple, (1,), from a parenthesised value; an empty
            // tuple stays ().
            if (v.as_list().size() == 1) out += ',';
            out += ')';
            break;
        case Value::Type::Dict: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : v.as_dict()) {
                if (!first) out += ", ";
                first = false;
                append_repr(out, key);
                out += ": ";
                append_repr(out, value);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace

std::string repr(const Value& v) {
    std::string out;
    append_repr(out, v);
    return out;
}

// Only a string at the top level loses its quotes; strings inside a container go through repr and
// keep them.
std::string str(const Value& v) {
    if (v.is_str()) return v.as_str();
    return repr(v);
}

std::string repr_str(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_repr_str(out, s);
    return out;
}

std::string repr_bytes(std::string_view bytes) {
    const bool double_quote = bytes.find('\'') != std::string_view::npos && bytes.find('"') == std::string_view::npos;
    const char quote = double_quote ? '"' : '\'';
    std::string out = "b";
    out.push_back(quote);
    for (char ch : bytes) {
        // Plain char may be signed, so the range tests and the hex output use the unsigned value;
        // otherwise bytes from 0x80 up would compare as negative.
        const auto c = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (ch == '\t') {
            out += "\\t";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7f) {
            // Room for the backslash, the x, two digits and the terminator.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(quote);
    return out;
}

}  // namespace quvenor::core::py
