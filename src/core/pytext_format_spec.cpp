#include "core/pytext_format_spec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py::formatting {
namespace {

bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits as a width or precision.
std::int64_t read_count(std::string_view spec, std::size_t& pos) {
    std::int64_t n = 0;
    for (; pos < spec.size() && is_digit(spec[pos]); ++pos) {
        if (n > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
            throw ValueError("Too many decimal digits in format string");
        }
        n = n * 10 + (spec[pos] - '0');
    }
    return n;
}

// Python's text for a presentation type inside an error message.
std::string type_char_text(char32_t type) {
    if (type > 32 && type < 128) return std::string(1, static_cast<char>(type));
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x%x", static_cast<unsigned>(type));
    return buf;
}

void check_grouping(const FormatSpec& f) {
    if (f.grouping == 0) return;
    switch (f.type) {
        case 0: case 'd': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
            return;
        case 'b': case 'o': case 'x': case 'X':
            if (f.grouping == '_') return;
            break;
        default:
            break;
    }
    throw ValueError(std::string("Cannot specify '") + f.grouping + "' with '" +
                     type_char_text(f.type) + "'.");
}

// Inserts separators into `digits` from the right, widening with zeros up to `min_width`
// characters the way Python fills a zero-padded grouped number.
std::string group_digits(std::string_view digits, std::int64_t min_width, char separator,
                         std::int64_t group) {
    std::string reversed;
    auto remaining = static_cast<std::int64_t>(digits.size());
    bool first = true;
    while (true) {
        std::int64_t len = std::min(group, std::max({remaining, min_width, std::int64_t{1}}));
        std::int64_t chars = std::max<std::int64_t>(0, std::min(remaining, len));
        if (!first) reversed += separator;
        first = false;
        for (std::int64_t i = 0; i < chars; ++i) reversed += digits[static_cast<std::size_t>(remaining - 1 - i)];
        reversed.append(static_cast<std::size_t>(len - chars), '0');
        remaining -= chars;
        min_width -= len;
        if (remaining <= 0 && min_width <= 0) break;
        min_width -= 1;
    }
    return std::string(reversed.rbegin(), reversed.rend());
}

std::string fill_text(char32_t fill) {
    std::string one;
    utf8::append(one, fill);
    return one;
}

// A text of `extra` bytes beside `width` fill characters must fit into a process's address space
// (128 TiB on x86-64) at all: a width beyond that is Python's MemoryError at once, without asking
// the allocator. (Room for what fits is reserved at once, so memory that cannot be had fails at
// once too.)
void check_room(std::size_t extra, char32_t fill, std::int64_t width) {
    constexpr std::size_t kAddressSpace = std::size_t{1} << 47;
    const std::size_t most = std::min(std::string().max_size(), kAddressSpace) - extra;
    if (width > 0 && static_cast<std::uint64_t>(width) > most / fill_text(fill).size()) throw MemoryError("");
}

void append_fill(std::string& out, char32_t fill, std::int64_t count) {
    const std::string one = fill_text(fill);
    for (std::int64_t i = 0; i < count; ++i) out += one;
}

}  // namespace

FormatSpec parse(std::string_view spec, char32_t default_type, char default_align,
                 const char* type_name) {
    FormatSpec f;
    f.align = default_align;
    f.type = default_type;
    std::size_t pos = 0;
    bool fill_given = false;
    bool align_given = false;
    if (!spec.empty()) {
        std::size_t after_fill = 0;
        char32_t fill = utf8::decode(spec, after_fill);
        if (after_fill < spec.size() && is_align(spec[after_fill])) {
            f.fill = fill;
            f.align = spec[after_fill];
            pos = after_fill + 1;
            fill_given = align_given = true;
        } else if (is_align(spec[0])) {
            f.align = spec[0];
            pos = 1;
            align_given = true;
        }
    }
    if (pos < spec.size() && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) {
        f.sign = spec[pos++];
    }
    if (pos < spec.size() && spec[pos] == 'z') {
        f.no_negative_zero = true;
        ++pos;
    }
    if (pos < spec.size() && spec[pos] == '#') {
        f.alternate = true;
        ++pos;
    }
    if (!fill_given && pos < spec.size() && spec[pos] == '0') {
        f.fill = U'0';
        if (!align_given && default_align == '>') f.align = '=';
        ++pos;
    }
    if (pos < spec.size() && is_digit(spec[pos])) f.width = read_count(spec, pos);
    if (pos < spec.size() && spec[pos] == ',') {
        f.grouping = ',';
        ++pos;
    }
    if (pos < spec.size() && spec[pos] == '_') {
        if (f.grouping != 0) throw ValueError("Cannot specify both ',' and '_'.");
        f.grouping = '_';
        ++pos;
    }
    if (pos < spec.size() && spec[pos] == ',' && f.grouping == '_') {
        throw ValueError("Cannot specify both ',' and '_'.");
    }
    if (pos < spec.size() && spec[pos] == '.') {
        ++pos;
        if (pos == spec.size() || !is_digit(spec[pos])) {
            throw ValueError("Format specifier missing precision");
        }
        f.precision = read_count(spec, pos);
    }
    if (pos < spec.size()) {
        std::size_t next = pos;
        char32_t type = utf8::decode(spec, next);
        if (next != spec.size()) {
            throw ValueError("Invalid format specifier '" + std::string(spec) +
                             "' for object of type '" + type_name + "'");
        }
        f.type = type;
    }
    check_grouping(f);
    return f;
}

std::string layout_number(std::string_view sign, std::string_view prefix, std::string_view digits,
                          std::string_view rest, const FormatSpec& spec) {
    // The digits are copied once, into the text: they may be as long as the precision.
    std::string grouped;
    std::string_view body = digits;
    if (spec.grouping != 0 && !digits.empty()) {
        std::int64_t min_width = 0;
        if (spec.fill == U'0' && spec.align == '=') {
            min_width = spec.width - static_cast<std::int64_t>(sign.size() + prefix.size() + rest.size());
        }
        bool by_four = spec.grouping == '_' && (spec.type == 'b' || spec.type == 'o' ||
                                                spec.type == 'x' || spec.type == 'X');
        grouped = group_digits(digits, min_width, spec.grouping, by_four ? 4 : 3);
        body = grouped;
    }
    auto length = static_cast<std::int64_t>(sign.size() + prefix.size() + utf8::length(body) +
                                            rest.size());
    std::int64_t padding = spec.width > length ? spec.width - length : 0;
    const std::size_t text_size = sign.size() + prefix.size() + body.size() + rest.size();
    check_room(text_size, spec.fill, padding);
    std::int64_t left = spec.align == '>' ? padding : spec.align == '^' ? padding / 2 : 0;
    std::int64_t middle = spec.align == '=' ? padding : 0;
    std::string out;
    out.reserve(text_size + static_cast<std::size_t>(padding) * fill_text(spec.fill).size());
    append_fill(out, spec.fill, left);
    out += sign;
    out += prefix;
    append_fill(out, spec.fill, middle);
    out += body;
    out += rest;
    append_fill(out, spec.fill, padding - left - middle);
    return out;
}

std::string pad_text(std::string_view text, const FormatSpec& spec) {
    if (spec.width < 0) return std::string(text);
    check_room(text.size(), spec.fill, spec.width);
    return utf8::pad(text, static_cast<std::size_t>(spec.width), spec.align, spec.fill);
}

std::string integer_digits(std::uint64_t magnitude, char type) {
    int base = type == 'b' ? 2 : type == 'o' ? 8 : (type == 'x' || type == 'X') ? 16 : 10;
    char buf[72];
    char* end = std::to_chars(buf, buf + sizeof buf, magnitude, base).ptr;
    if (type == 'X') {
        for (char* p = buf; p < end; ++p) {
            if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    return std::string(buf, end);
}

std::string float_magnitude(double x, char type, std::int64_t precision, bool alternate) {
    bool upper = type == 'E' || type == 'F' || type == 'G';
    if (std::isnan(x)) return upper ? "NAN" : "nan";
    if (std::isinf(x)) return upper ? "INF" : "inf";
    x = std::fabs(x);
    if (type == 'r') {
        std::string text = float_repr(x);
        if (alternate && text.find('.') == std::string::npos) {
            text.insert(text.find('e'), 1, '.');
        }
        return text;
    }
    char format[8] = {'%'};
    std::size_t n = 1;
    if (alternate) format[n++] = '#';
    format[n++] = '.';
    format[n++] = '*';
    format[n++] = static_cast<char>(type);
    const std::int64_t asked = std::min<std::int64_t>(precision, std::numeric_limits<int>::max());
    // A double's exact decimal expansion ends within 1074 digits after the point and holds at most
    // 767 significant digits: every digit asked for beyond kExactDigits is a zero. printf is asked
    // for those it computes, and the zeros are added here, room for the whole text taken at once,
    // so that a precision that memory cannot hold fails at once (printf's own work buffer grows
    // with the precision).
    constexpr int kExactDigits = 1100;
    const int digits = static_cast<int>(std::min<std::int64_t>(asked, kExactDigits));
    char buf[128];
    int size = std::snprintf(buf, sizeof buf, format, digits, x);
    std::string text;
    if (size < static_cast<int>(sizeof buf)) {
        text.assign(buf, static_cast<std::size_t>(size));
    } else {
        text.assign(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(text.data(), text.size(), format, digits, x);
        text.pop_back();
    }
    // Without '#', %g drops the zeros at the end, so asking for more changes nothing.
    if (asked == digits || ((type == 'g' || type == 'G') && !alternate)) return text;
    const std::size_t zeros = static_cast<std::size_t>(asked - digits);
    const std::size_t at = std::min(text.find_first_of("eE"), text.size());
    std::string whole;
    whole.reserve(text.size() + zeros);
    whole.append(text, 0, at).append(zeros, '0').append(text, at);
    return whole;
}

std::string_view sign_text(bool negative, char sign) {
    if (negative) return "-";
    if (sign == '+') return "+";
    if (sign == ' ') return " ";
    return "";
}

void throw_char_range() { throw OverflowError("%c arg not in range(0x110000)"); }

}  // namespace quvenor::core::py::formatting
