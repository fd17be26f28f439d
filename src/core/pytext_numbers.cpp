/*
 * Reads Python's int() and float() texts into 64-bit integers, digit strings of any size, or
 * doubles. Both readers first map the text to ASCII and strip white space, then check Python's
 * grammar themselves, and only then let std::from_chars convert the digits, since its own grammar
 * differs. The try_ functions report failure as false, while parse_int and parse_float throw
 * errors with Python-style messages that quote the original text.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/unicode_tables.hpp"
#include "core/utf8.hpp"

namespace quvenor::core::py {
namespace {

// TooLarge means a well-formed integer outside int64, which parse_int reports as an OverflowError
// instead of a ValueError.
enum class Parsed { Ok, Invalid, TooLarge };

// int() and float() read ASCII: non-ASCII decimal digits become ASCII digits, non-ASCII white
// space becomes ' ' and any other non-ASCII character ends the text with a '?' no grammar
// accepts. Returns `text` itself when it is ASCII.
std::string_view to_ascii(std::string_view text, std::string& buffer) {
    std::size_t pos = 0;
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    // The result views either `text` or `buffer`, so both must outlive it, and the caller must not
    // change `buffer` while using the view.
    if (pos == text.size()) return text;
    buffer.assign(text.substr(0, pos));
    while (pos < text.size()) {
        char32_t c = utf8::decode(text, pos);
        int digit;
        if (c < 0x80) {
            buffer += static_cast<char>(c);
        } else if (is_space(c)) {
            buffer += ' ';
        } else if ((digit = unicode::decimal_value(c)) >= 0) {
            buffer += static_cast<char>('0' + digit);
        } else {
            buffer += '?';
            break;
        }
    }
    return buffer;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view strip_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// Copies s without its underscores; each underscore must stand between two digits.
bool drop_underscores(std::string_view s, std::string& out) {
    out.clear();
    char prev = 0;
    for (char c : s) {
        if (c == '_') {
            // Together with the two later tests on `prev` this refuses a leading, doubled or
            // trailing underscore: "_1", "1__0" and "1_" all fail, while "1_000" becomes "1000".
            if (!is_digit(prev)) return false;
        } else {
            if (prev == '_' && !is_digit(c)) return false;
            out += c;
        }
        prev = c;
    }
    return prev != '_';
}

// The sign ("-" or nothing) and the digits of an int() text, of any size.
bool read_int_digits(std::string_view text, std::string& digits) {
    std::string buffer;
    // Stripping has to follow the conversion, because non-ASCII white space is recognised here
    // only once it has become ' '.
    std::string_view s = strip_ascii(to_ascii(text, buffer));
    digits.clear();
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // A '+' is dropped since std::from_chars does not accept one; a '-' is kept as the first
        // character of the result.
        if (s[0] == '-') digits += '-';
        s.remove_prefix(1);
    }
    // On success there is at least one digit after the sign, which try_int_text relies on when it
    // looks at digits[0].
    if (s.empty() || !is_digit(s[0])) return false;
    for (char c : s) {
        if (!is_digit(c) && c != '_') return false;
    }
    std::string plain;
    if (!drop_underscores(s, plain)) return false;
    digits += plain;
    return true;
}

Parsed read_int(std::string_view text, std::int64_t& out) {
    std::string digits;
    if (!read_int_digits(text, digits)) return Parsed::Invalid;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (ec == std::errc::result_out_of_range) return Parsed::TooLarge;
    return ec == std::errc() && end == digits.data() + digits.size() ? Parsed::Ok : Parsed::Invalid;
}

// Ignores ASCII case in `s` only; `lower` must already be in lower case.
bool equals_lower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// digits [. digits] [e [sign] digits] with at least one mantissa digit.
bool is_decimal_number(std::string_view s) {
    std::size_t pos = 0;
    std::size_t mantissa = 0;
    while (pos < s.size() && is_digit(s[pos])) ++pos, ++mantissa;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos, ++mantissa;
    }
    // Digits on either side of the point count, so "1." and ".5" pass but "." and "e5" do not.
    if (mantissa == 0) return false;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        std::size_t exponent = pos;
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        if (pos == exponent) return false;
    }
    return pos == s.size();
}

bool read_float(std::string_view text, double& out) {
    std::string buffer;
    std::string_view s = strip_ascii(to_ascii(text, buffer));
    std::string plain;
    if (s.find('_') != std::string_view::npos) {
        // Underscores are checked before the sign and the special names are handled, so "in_f"
        // fails here: its underscore does not follow a digit.
        if (!drop_underscores(s, plain)) return false;
        s = plain;
    }
    bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (equals_lower(s, "inf") || equals_lower(s, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (equals_lower(s, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    // The sign is already gone, so a second one as in "+-1" is refused here, as are hexadecimal
    // forms and trailing text.
    if (!is_decimal_number(s)) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // std::from_chars leaves `out` unchanged on a range error, so the result must be worked out
    // from the text.
    if (ec == std::errc::result_out_of_range) {
        // Past the range of double: the decimal exponent of the first significant digit says
        // whether it overflowed to infinity or underflowed to zero.
        std::size_t e = s.find_first_of("eE");
        std::string_view mantissa = s.substr(0, e);
        std::size_t point = mantissa.find('.');
        std::size_t first = mantissa.find_first_of("123456789");
        std::int64_t exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = s.substr(e + 1);
            bool minus = !digits.empty() && digits[0] == '-';
            if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
            // The cap keeps a very long exponent from overflowing the int64; 1e9 is already far
            // beyond what a double can hold.
            for (char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
            if (minus) exponent = -exponent;
        }
        std::int64_t integer_digits = static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
        // For "1e400" this is 400 + 1 - 0 = 401, so infinity. For "0.001e-400" the point is at
        // index 1 and the first significant digit at index 4, giving -400 + 1 - 4 = -403, so zero.
        // Counting the point as a position shifts the sum by one at most, which does not matter
        // this far out of range.
        bool huge = exponent + integer_digits - static_cast<std::int64_t>(first) > 0;
        out = huge ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return false;
    }
    // Applying the sign last covers the range-error results too and turns "-0" into negative zero.
    if (negative) out = -out;
    return true;
}

}  // namespace

// Text that is malformed and text that is too large both give false; try_int_text accepts the
// latter.
bool try_parse_int(std::string_view text, std::int64_t& out) { return read_int(text, out) == Parsed::Ok; }

bool try_int_text(std::string_view text, std::string& out) {
    std::string digits;
    if (!read_int_digits(text, digits)) return false;
    const bool negative = digits[0] == '-';
    // Leading zeros are dropped after the sign: "-007" becomes "-7". If nothing but zeros is found
    // the result is "0", so "-0" loses its sign, as an integer should.
    const std::size_t first = digits.find_first_not_of('0', negative ? 1 : 0);
    if (first == std::string::npos) out = "0";
    else out = (negative ? "-" : "") + digits.substr(first);
    return true;
}

std::int64_t parse_int(std::string_view text) {
    std::int64_t out = 0;
    switch (read_int(text, out)) {
        case Parsed::Ok: return out;
        case Parsed::TooLarge:
            throw OverflowError("int too large for a 64-bit integer: " + repr_str(text));
        case Parsed::Invalid: break;
    }
    // Python shows at most 200 characters of the text's repr.
    std::string shown = utf8::slice(repr_str(text), 0, 200);
    throw ValueError("invalid literal for int() with base 10: " + shown);
}

bool try_parse_float(std::string_view text, double& out) { return read_float(text, out); }

double parse_float(std::string_view text) {
    double out = 0;
    if (!read_float(text, out)) throw ValueError("could not convert string to float: " + repr_str(text));
    return out;
}

}  // namespace quvenor::core::py
