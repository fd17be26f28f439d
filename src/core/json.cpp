/*
 * Converts between JSON text and Value trees. Reader is a recursive-descent parser with one
 * cursor, p_, over the caller's text: value() picks a method by the first character, and array()
 * and object() call it again for their members. Writer walks a Value the same way and appends to
 * one string, sized beforehand by estimate(). Both sides keep lone surrogates in a three-byte
 * form, so text that holds them survives parsing and writing. Errors are exceptions, and the
 * reader's carry a position worked out only when one is thrown.
 */
#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::json {
namespace {

// ---------------------------------------------------------------------------------------------
// Reading

// Deep enough for everything Python reads (its recursion limit stops it just short of this), and
// shallow enough that hostile input cannot exhaust the stack of a small thread, here or in the
// destructors of the values built.
constexpr int kMaxDepth = 1000;

constexpr char kHexDigits[] = "0123456789abcdef";

// Compares characters directly because std::isdigit depends on the locale and is undefined for
// negative char values, which bytes from 0x80 up can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// JSON's four whitespace characters only; std::isspace would also let vertical tabs and form feeds
// through.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes a string may hold as they stand: not the quote, the backslash or a control character.
// Bytes from 0x80 up are plain too; their UTF-8 is checked once the string is complete.
constexpr std::array<bool, 256> kPlainInString = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at p, or -1.
int hex4(const char* p) {
    // Reads p[0] to p[3] without a bounds check, so the caller must know that four bytes are
    // there. "00e9" gives 233. The first character that is no hex digit ends the loop, and -1
    // cannot be mistaken for a value.
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        int d = hex_digit(p[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// std::from_chars reports overflow and underflow alike, where Python's float() gives ±inf for
// the one and ±0.0 for the other. A number out of range lies far above 1 or far below it, so the
// sign of its decimal exponent tells which. `token` is a valid JSON number.
double out_of_range_value(std::string_view token) {
    bool negative = token.front() == '-';
    std::size_t i = negative ? 1 : 0;
    std::int64_t scale = 0;  // the value is about 10^(scale + exponent)
    bool significant = false;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        // Leading zeros do not count towards the scale, so "0012" would scale as 2, like "12".
        significant = significant || token[i] != '0';
        if (significant) ++scale;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && is_digit(token[i]); ++i) {
            // Past the point, only the zeros before the first significant digit and that digit
            // itself lower the scale. "0.001e-400" gets scale -3 and exponent -400, a sum of -403,
            // hence zero; "1e400" gets 1 + 400, hence infinity.
            if (significant) continue;
            if (token[i] != '0') significant = true;
            --scale;
        }
    }
    std::int64_t exponent = 0;
    if (i < token.size()) {  // 'e' or 'E'
        ++i;
        bool exponent_negative = token[i] == '-';
        if (token[i] == '-' || token[i] == '+') ++i;
        for (; i < token.size(); ++i)
            exponent = std::min<std::int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000'000'000);
        if (exponent_negative) exponent = -exponent;
    }
    double magnitude = scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

class Reader {
public:
    explicit Reader(std::string_view text)
        : text_(text), p_(text.data()), end_(text.data() + text.size()) {}

    // Reads exactly one value with optional whitespace around it. The byte order mark is tested
    // first, since value() would otherwise report it merely as a missing value. Empty text reaches
    // value() and fails there at char 0.
    Value document() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", p_);
        skip_space();
        Value v = value();
        skip_space();
        if (p_ != end_) fail("Extra data", p_);
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what, const char* at) const {
        throw ValueError(what + place(at));
    }

    // Python's ": line 1 column 2 (char 1)". Python counts characters: code points, i.e. the
    // bytes that do not continue a sequence.
    std::string place(const char* at) const {
        std::size_t chars = 0, line = 1, column = 1;
        for (const char* q = text_.data(); q < at; ++q) {
            if ((static_cast<unsigned char>(*q) & 0xC0) == 0x80) continue;
            ++chars;
            ++column;
            if (*q == '\n') {
                ++line;
                column = 1;
            }
        }
        return ": line " + std::to_string(line) + " column " + std::to_string(column) +
               " (char " + std::to_string(chars) + ")";
    }

    [[noreturn]] void fail_utf8(const char* at) const {
        auto byte = static_cast<unsigned char>(*at);
        throw UnicodeDecodeError(std::string("Invalid UTF-8 in string, byte 0x") +
                                 kHexDigits[byte >> 4] + kHexDigits[byte & 15] + place(at));
    }

    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

    bool at(char c) const { return p_ != end_ && *p_ == c; }

    // Moves the cursor only on a full match, so after a failed take() value() still reports the
    // position where the word began. What follows the word is not examined: "nullx" reads null,
    // and the caller then trips over the x.
    bool take(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Expects the cursor on the first character of a value, with whitespace already skipped, and
    // leaves it just after the value. Cases that do not match break out of the switch to the
    // common error.
    Value value() {
        if (p_ == end_) fail("Expecting value", p_);
        switch (*p_) {
            case '"': return string();
            case '{': return object();
            case '[': return array();
            case 'n':
                if (take("null")) return Value();
                break;
            case 't':
                if (take("true")) return Value(true);
                break;
            case 'f':
                if (take("false")) return Value(false);
                break;
            case 'N':
                if (take("NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
                break;
            case 'I':
                if (take("Infinity")) return Value(std::numeric_limits<double>::infinity());
                break;
            case '-':
                // Tried before number(), which would reject the letter after the minus sign.
                if (take("-Infinity")) return Value(-std::numeric_limits<double>::infinity());
                return number();
            default:
                if (is_digit(*p_)) return number();
        }
        fail("Expecting value", p_);
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)? with each optional part taken whole or not
    // at all, as Python's scanner does ("1." reads 1 and leaves the point).
    Value number() {
        const char* start = p_;
        const char* q = p_;
        if (*q == '-') ++q;
        if (q == end_ || !is_digit(*q)) fail("Expecting value", start);
        // A leading zero stands alone: "01" reads as 0 and leaves the 1, which document() reports
        // as extra data.
        if (*q == '0') {
            ++q;
        } else {
            while (q != end_ && is_digit(*q)) ++q;
        }
        bool is_float = false;
        if (end_ - q >= 2 && *q == '.' && is_digit(q[1])) {
            q += 2;
            while (q != end_ && is_digit(*q)) ++q;
            is_float = true;
        }
        if (q != end_ && (*q == 'e' || *q == 'E')) {
            // Looks ahead with a second pointer, so that "1.5e+" with no exponent digit leaves q
            // at the e and still gives 1.5.
            const char* e = q + 1;
            if (e != end_ && (*e == '-' || *e == '+')) ++e;
            if (e != end_ && is_digit(*e)) {
                while (e != end_ && is_digit(*e)) ++e;
                q = e;
                is_float = true;
            }
        }
        p_ = q;
        if (!is_float) {
            std::int64_t i = 0;
            // An integer that does not fit int64 falls through to the double conversion:
            // 9223372036854775808, one past the maximum, becomes a Float.
            if (std::from_chars(start, q, i).ec == std::errc()) return Value(i);
        }
        double d = 0.0;
        if (std::from_chars(start, q, d).ec == std::errc()) return Value(d);
        return Value(out_of_range_value(std::string_view(start, q - start)));
    }

    Value string() {
        const char* quote = p_;
        const char* q = p_ + 1;
        while (q != end_ && kPlainInString[static_cast<unsigned char>(*q)]) ++q;
        std::string s(quote + 1, q);
        while (true) {
            if (q == end_) fail("Unterminated string starting at", quote);
            if (*q == '"') break;
            if (*q != '\\') fail("Invalid control character at", q);
            // escape() appends the decoded character to s and returns the position after the
            // escape; the plain bytes up to the next special one are then appended as a block.
            q = escape(q, quote, s);
            const char* run = q;
            while (q != end_ && kPlainInString[static_cast<unsigned char>(*q)]) ++q;
            s.append(run, q);
        }
        p_ = q + 1;
        std::string_view raw(quote + 1, q - quote - 1);
        if (std::any_of(raw.begin(), raw.end(), [](char c) { return c & 0x80; })) {
            std::size_t bad = utf8::first_invalid(raw);
            if (bad != std::string_view::npos) fail_utf8(raw.data() + bad);
        }
        return Value(std::move(s));
    }

    // One escape at the backslash q of the string opened at `quote`; returns what follows it.
    const char* escape(const char* q, const char* quote, std::string& s) const {
        if (end_ - q < 2) fail("Unterminated string starting at", quote);
        switch (q[1]) {
            case '"': s += '"'; return q + 2;
            case '\\': s += '\\'; return q + 2;
            case '/': s += '/'; return q + 2;
            case 'b': s += '\b'; return q + 2;
            case 'f': s += '\f'; return q + 2;
            case 'n': s += '\n'; return q + 2;
            case 'r': s += '\r'; return q + 2;
            case 't': s += '\t'; return q + 2;
            case 'u': break;
            default: fail("Invalid \\escape", q);
        }
        // Python wants four digits and one more character (the string's end, at least).
        const char* u = q + 1;
        // u points at the letter u, so more than 5 bytes left means the letter, four digits and
        // one further character. The length test must come first, because hex4() reads without
        // checking.
        int cp = end_ - u > 5 ? hex4(u + 1) : -1;
        if (cp < 0) fail("Invalid \\uXXXX escape", u);
        const char* next = u + 5;
        if (cp >= 0xD800 && cp <= 0xDBFF && end_ - next > 6 && next[0] == '\\' && next[1] == 'u') {
            int low = hex4(next + 2);
            if (low < 0) fail("Invalid \\uXXXX escape", next + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                next += 6;
            }
        }
        utf8::append(s, static_cast<char32_t>(cp));
        return next;
    }

    Value array() {
        const char* open = p_++;
        enter(open);
        List items;
        skip_space();
        if (at(']')) {
            ++p_;
        } else {
            while (true) {
                // After a comma another value is required, so "[1,]" fails here at the closing
                // bracket.
                items.push_back(value());
                skip_space();
                if (at(']')) break;
                if (!at(',')) fail("Expecting ',' delimiter", p_);
                ++p_;
                skip_space();
            }
            ++p_;
        }
        // Undone only on success: an error leaves by exception and ends the whole parse, so the
        // count no longer matters.
        --depth_;
        return Value(std::move(items));
    }

    Value object() {
        const char* open = p_++;
        enter(open);
        Dict d;
        skip_space();
        if (at('}')) {
            ++p_;
        } else {
            while (true) {
                // Also checked after each comma, so a trailing comma before the closing brace is
                // reported as a missing property name.
                if (!at('"')) fail("Expecting property name enclosed in double quotes", p_);
                Value key = string();
                skip_space();
                if (!at(':')) fail("Expecting ':' delimiter", p_);
                ++p_;
                skip_space();
                d.set(key, value());
                skip_space();
                if (at('}')) break;
                if (!at(',')) fail("Expecting ',' delimiter", p_);
                ++p_;
                skip_space();
            }
            ++p_;
        }
        --depth_;
        return Value(std::move(d));
    }

    void enter(const char* open) {
        // Counts arrays and objects together. Level 1000 is accepted and the next one fails at its
        // opening bracket, before its members are read.
        if (++depth_ > kMaxDepth)
            fail("Nesting deeper than " + std::to_string(kMaxDepth) + " levels", open);
    }

    std::string_view text_;
    // The cursor; it stays within text_ and may equal end_, so it is compared with end_ before
    // being read.
    const char* p_;
    const char* end_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writing

// What json.dumps writes for a byte of a text: 0 as it stands, 'u' a \u00XX escape,
// 'x' the start of a non-ASCII character, else the letter after the backslash.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> e{};
    // The general escape goes in first, and the control characters with a short form then
    // overwrite their entries. 0x7F is set separately because Python escapes everything outside
    // the space to tilde range.
    for (int c = 0; c < 0x20; ++c) e[c] = 'u';
    e['\b'] = 'b';
    e['\t'] = 't';
    e['\n'] = 'n';
    e['\f'] = 'f';
    e['\r'] = 'r';
    e['"'] = '"';
    e['\\'] = '\\';
    e[0x7F] = 'u';
    for (int c = 0x80; c < 256; ++c) e[c] = 'x';
    return e;
}();

void append_u_escape(std::string& out, unsigned unit) {
    char buf[6] = {'\\', 'u', kHexDigits[(unit >> 12) & 15], kHexDigits[(unit >> 8) & 15],
                   kHexDigits[(unit >> 4) & 15], kHexDigits[unit & 15]};
    out.append(buf, 6);
}

// A code point of a text. Lone surrogates, which parse keeps as Python does, are stored in the
// three-byte form UTF-8 proper leaves out; the rest is UTF-8 and read as such, except that a byte
// of no valid sequence stands for U+DC80..U+DCFF, as Python's surrogateescape reads the bytes of
// command-line words and file names.
char32_t decode(std::string_view s, std::size_t& pos) {
    // 0xED followed by 0xA0 to 0xBF encodes U+D800 to U+DFFF. The bytes ED A0 80 give 0xD000 |
    // 0x20 << 6 | 0 = 0xD800.
    if (s.size() - pos >= 3 && static_cast<unsigned char>(s[pos]) == 0xED &&
        (static_cast<unsigned char>(s[pos + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(s[pos + 2]) & 0xC0) == 0x80) {
        char32_t cp = 0xD000 | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
        pos += 3;
        return cp;
    }
    std::size_t start = pos;
    char32_t cp = utf8::decode(s, pos);
    // No valid sequence yields 0x80 or more from a single byte, so such a result is a stray byte:
    // 0xFF becomes U+DCFF.
    return pos == start + 1 && cp >= 0x80 ? 0xDC00 | cp : cp;
}

void append_float(std::string& out, double x) {
    if (std::isnan(x))
        out += "NaN";
    else if (std::isinf(x))
        out += x > 0 ? "Infinity" : "-Infinity";
    else
        py::append_float_repr(out, x);
}

void append_int(std::string& out, std::int64_t i) {
    // Room for the longest int64, "-9223372036854775808", which takes 20 characters.
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, i).ptr;
    out.append(buf, end);
}

// Python's `<` between two keys that sort_keys orders: texts by code point, numbers by value.
bool key_less(const Value& a, const Value& b) {
    // Comparing UTF-8 bytes gives the same order as comparing code points. Two keys without a
    // Float compare as int64, which stays exact where a double would round, beyond 2^53; a pair
    // with a Float compares as doubles. sorted() has already refused keys of mixed kinds.
    if (a.is_str()) return a.as_str() < b.as_str();
    if (!a.is_float() && !b.is_float()) return a.as_int() < b.as_int();
    return a.as_float() < b.as_float();
}

class Writer {
public:
    Writer(std::string& out, int indent, std::string_view item_sep, std::string_view key_sep,
           bool sort_keys)
        : out_(out), indent_(indent), item_sep_(item_sep), key_sep_(key_sep),
          sort_keys_(sort_keys) {}

    // Close to an upper bound of the length of v's text, so that the output is allocated once:
    // the longest form of numbers, the exact layout of containers; escapes are not counted.
    std::size_t estimate(const Value& v, int level) const {
        switch (v.type()) {
            case Value::Type::None:
            case Value::Type::Bool: return 5;
            case Value::Type::Int: return 20;
            case Value::Type::Float: return 24;  // "-2.2250738585072014e-308"
            case Value::Type::Str: return v.as_str().size() + 2;
            case Value::Type::List:
            case Value::Type::Tuple: {
                std::size_t n = 2 + line_length(level);
                for (const auto& item : v.as_list())
                    n += item_sep_.size() + line_length(level + 1) + estimate(item, level + 1);
                return n;
            }
            case Value::Type::Dict: {
                std::size_t n = 2 + line_length(level);
                for (const auto& [k, item] : v.as_dict())
                    n += item_sep_.size() + line_length(level + 1) + estimate(k, level) + 2 +
                         key_sep_.size() + estimate(item, level + 1);
                return n;
            }
        }
        return 0;
    }

    // Appends v at nesting depth `level`, which matters only for indentation. The caller has
    // already written any line break and indentation before it.
    void value(const Value& v, int level) {
        switch (v.type()) {
            case Value::Type::None: out_ += "null"; break;
            case Value::Type::Bool: out_ += v.as_bool() ? "true" : "false"; break;
            case Value::Type::Int: append_int(out_, v.as_int()); break;
            case Value::Type::Float: append_float(out_, v.as_float()); break;
            case Value::Type::Str: text(v.as_str()); break;
            case Value::Type::List:
            case Value::Type::Tuple: array(v.as_list(), level); break;
            case Value::Type::Dict: object(v.as_dict(), level); break;
        }
    }

private:
    void array(const List& items, int level) {
        // An empty container stays on one line even when indenting, so the line breaks below are
        // skipped.
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) out_ += item_sep_;
            newline(level + 1);
            value(items[i], level + 1);
        }
        newline(level);
        out_ += ']';
    }

    void object(const Dict& d, int level) {
        if (d.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        if (sort_keys_) {
            bool first = true;
            for (const auto* item : sorted(d)) {
                member(*item, first, level);
                first = false;
            }
        } else {
            // The first item is recognised by its address, which spares a separate flag in this
            // loop.
            for (const auto& item : d) member(item, &item == &*d.begin(), level);
        }
        newline(level);
        out_ += '}';
    }

    void member(const Dict::Item& item, bool first, int level) {
        if (!first) out_ += item_sep_;
        newline(level + 1);
        key(item.first);
        out_ += key_sep_;
        value(item.second, level + 1);
    }

    // The items in Python's order of sorted(d.items()); keys of kinds Python cannot compare
    // are a TypeError as there.
    static std::vector<const Dict::Item*> sorted(const Dict& d) {
        std::vector<const Dict::Item*> items;
        items.reserve(d.size());
        // Needs a non-empty dict, which object() ensures by returning early. Each key is checked
        // against the first one, so the sort never meets a pair it cannot order. A lone key is
        // never compared and passes whatever its type, leaving key() to judge it.
        const Value& first = d.begin()->first;
        for (const auto& item : d) {
            const Value& k = item.first;
            bool comparable = first.is_str() ? k.is_str() : k.is_number();
            if (!comparable && d.size() > 1)
                throw TypeError(std::string("'<' not supported between instances of '") +
                                k.type_name() + "' and '" + first.type_name() + "'");
            items.push_back(&item);
        }
        // Sorts pointers rather than items, so the dict is not copied or changed; the pointers are
        // valid only while d is left alone.
        std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
            return key_less(a->first, b->first);
        });
        return items;
    }

    void key(const Value& k) {
        switch (k.type()) {
            case Value::Type::Str: text(k.as_str()); return;
            case Value::Type::None: out_ += "\"null\""; return;
            case Value::Type::Bool: out_ += k.as_bool() ? "\"true\"" : "\"false\""; return;
            case Value::Type::Int:
            case Value::Type::Float:
                out_ += '"';
                // Goes through value() so that a number has the same spelling as a key and as a
                // value: 1.5 becomes "1.5" in quotes. Digits and the names of special floats need
                // no escaping.
                value(k, 0);
                out_ += '"';
                return;
            default:
                throw TypeError(std::string("keys must be str, int, float, bool or None, not ") +
                                k.type_name());
        }
    }

    void newline(int level) {
        if (indent_ < 0) return;
        out_ += '\n';
        // line_length() includes the line break already written, hence the minus one; it is at
        // least 1 here because a negative indent has returned. With indent 2 at level 3 it is 7,
        // so 6 spaces follow.
        out_.append(line_length(level) - 1, ' ');
    }

    // The line end and indentation before a member at `level`.
    std::size_t line_length(int level) const {
        if (indent_ < 0) return 0;
        return 1 + static_cast<std::size_t>(level) * static_cast<std::size_t>(indent_);
    }

    void text(std::string_view s) {
        out_ += '"';
        // Start of the bytes not yet copied. Plain bytes only move i; at an escape the run before
        // it is appended in one go, and run then restarts after the escape.
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size();) {
            char kind = kEscape[static_cast<unsigned char>(s[i])];
            if (kind == 0) {
                ++i;
                continue;
            }
            out_.append(s.data() + run, i - run);
            if (kind == 'x') {
                // decode() moves i past the whole character, so this branch must not advance it
                // again as the other one does.
                char32_t cp = decode(s, i);
                if (cp >= 0x10000) {
                    // Splits into a surrogate pair, the reverse of what escape() joins: 0x1F600
                    // leaves 0xF600, whose upper part 0x3D gives D83D and lower ten bits 0x200
                    // give DE00.
                    cp -= 0x10000;
                    append_u_escape(out_, 0xD800 + (cp >> 10));
                    append_u_escape(out_, 0xDC00 + (cp & 0x3FF));
                } else {
                    append_u_escape(out_, cp);
                }
            } else {
                if (kind == 'u') {
                    append_u_escape(out_, static_cast<unsigned char>(s[i]));
                } else {
                    out_ += '\\';
                    out_ += kind;
                }
                ++i;
            }
            run = i;
        }
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }

    // A reference to the caller's string; the separators below are views. All must outlive the
    // Writer, as they do within dumps().
    std::string& out_;
    int indent_;
    std::string_view item_sep_;
    std::string_view key_sep_;
    bool sort_keys_;
};

}  // namespace

Value parse(std::string_view text) { return Reader(text).document(); }

std::string dumps(const Value& v, int indent, bool sort_keys) {
    // When indenting, a line break follows each item separator, so the space is dropped to avoid
    // trailing blanks.
    return dumps(v, indent, indent < 0 ? ", " : ",", ": ", sort_keys);
}

std::string dumps(const Value& v, int indent, std::string_view item_sep, std::string_view key_sep,
                  bool sort_keys) {
    std::string out;
    Writer writer(out, indent, item_sep, key_sep, sort_keys);
    // Reserved before writing starts, so that appending seldom has to move the text.
    out.reserve(writer.estimate(v, 0));
    writer.value(v, 0);
    return out;
}

}  // namespace quvenor::core::json
