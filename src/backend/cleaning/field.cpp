#include "backend/cleaning/field.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/digest.hpp"
#include "core/pytext.hpp"

namespace quvenor::cleaning {
namespace {

// '"', '(', ')' and ',' all lie in 0x20..0x2F: one bit each of a 16-bit mask.
bool is_bad_char(char c) {
    const unsigned offset = static_cast<unsigned char>(c) - 0x20u;
    return offset < 16 && ((0x1304u >> offset) & 1) != 0;
}

// float()'s white space among ASCII characters; U+001C to U+001F are not part of it.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(const char* b, const char* e, std::string_view word) {
    if (static_cast<std::size_t>(e - b) != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// A decimal numeral that std::from_chars could not hold: strtod saturates to a signed infinity
// or zero with the same rounding.
double saturated_value(const char* b, const char* e) {
    std::string text(b, e);
    return std::strtod(text.c_str(), nullptr);
}

// float() of an ASCII text without underscores. False when the text is not a number.
bool parse_ascii_float(const char* b, const char* e, double& value) {
    while (b < e && is_ascii_space(*b)) ++b;
    while (e > b && is_ascii_space(e[-1])) --e;
    bool negative = false;
    if (b < e && (*b == '+' || *b == '-')) {
        negative = *b == '-';
        ++b;
    }
    const char* p = b;
    std::size_t digits = 0;
    while (p < e && is_digit(*p)) ++p, ++digits;
    if (p < e && *p == '.') {
        ++p;
        while (p < e && is_digit(*p)) ++p, ++digits;
    }
    if (digits == 0) {
        if (equals_ignoring_case(b, e, "inf") || equals_ignoring_case(b, e, "infinity")) {
            value = negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity();
            return true;
        }
        if (equals_ignoring_case(b, e, "nan")) {
            value = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        return false;
    }
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) ++p;
        const char* exponent = p;
        while (p < e && is_digit(*p)) ++p;
        if (p == exponent) return false;
    }
    if (p != e) return false;
    auto [end, ec] = std::from_chars(b, e, value);
    if (ec == std::errc::result_out_of_range) value = saturated_value(b, e);
    if (negative) value = -value;
    return true;
}

// CRC-32 of remove_bad_chars(field), taken piece by piece between the deleted characters.
std::uint32_t field_crc32(std::string_view field) {
    std::uint32_t crc = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (is_bad_char(field[i])) {
            if (i > start) crc = core::digest::crc32(field.substr(start, i - start), crc);
            start = i + 1;
        }
    }
    if (field.size() > start) crc = core::digest::crc32(field.substr(start), crc);
    return crc;
}

// float_repr(float(field)) at `out` for the numbers that are not plain decimals: plain ASCII read
// here, the rest by the full parser. Null when the field is no number.
char* write_other_number(char* out, std::string_view field) {
    bool ascii = true;
    for (char c : field) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '_') {
            ascii = false;
            break;
        }
    }
    double value;
    const bool number = ascii ? parse_ascii_float(field.data(), field.data() + field.size(), value)
                              : core::py::try_parse_float(field, value);
    return number ? core::py::write_float_repr(out, value) : nullptr;
}

}  // namespace

void append_without_bad_chars(std::string& out, std::string_view x) {
    const char* p = x.data();
    const char* end = p + x.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !is_bad_char(*p)) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        while (p != end && is_bad_char(*p)) ++p;
    }
}

std::string remove_bad_chars(std::string_view x) {
    std::string out;
    append_without_bad_chars(out, x);
    return out;
}

char* write_converted_other_field(char* out, std::string_view field) {
    if (!starts_with_other_letter(field)) {
        if (char* end = write_other_number(out, field)) return end;
    }
    // No number: the CRC-32 of the field without its bad characters, in decimal.
    return std::to_chars(out, out + converted_field_room(0), field_crc32(field)).ptr;
}

void append_converted_field(std::string& out, std::string_view field) {
    const std::size_t size = out.size();
    out.resize(size + converted_field_room(field.size()));
    out.resize(static_cast<std::size_t>(write_converted_field(out.data() + size, field) - out.data()));
}

std::string convert_field(std::string_view field) {
    std::string out;
    append_converted_field(out, field);
    return out;
}

}  // namespace quvenor::cleaning
