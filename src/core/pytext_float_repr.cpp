/*
 * Builds Python's repr text of a double in a stack buffer. std::to_chars supplies the shortest
 * digits that round-trip, in scientific form; the code splits that text into sign, digits and
 * exponent, then lays the digits out again, positional or scientific depending on the exponent.
 * The two public functions differ in whether they return a new string or append to one.
 */
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/pytext.hpp"

namespace quvenor::core::py {
namespace {

// Longest repr: sign, 17 digits, point, "e-308" and some slack.
constexpr std::size_t kReprMax = 32;

// Writes repr(x) into buf and returns the end.
char* write_float_repr(char* buf, double x) {
    if (std::isnan(x)) return static_cast<char*>(std::memcpy(buf, "nan", 3)) + 3;
    if (std::isinf(x)) {
        if (x < 0) *buf++ = '-';
        return static_cast<char*>(std::memcpy(buf, "inf", 3)) + 3;
    }
    // Shortest round-trip digits in scientific form: "-d.ddde+XX" or "de-05".
    char sci[kReprMax];
    char* end = std::to_chars(sci, sci + kReprMax, x, std::chars_format::scientific).ptr;
    const char* p = sci;
    // Taking the sign from the text instead of comparing with zero keeps it for negative zero,
    // which becomes "-0.0".
    if (*p == '-') *buf++ = *p++;
    char digits[20];
    int ndigits = 0;
    digits[ndigits++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p) digits[ndigits++] = *p;
    }
    ++p;  // 'e'
    bool negative_exponent = *p == '-';
    int exponent = 0;
    for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;

    // Positional form runs from 1e-4 to just below 1e16: 0.00012 has exponent -4 and digits "12",
    // so three zeros follow "0.", while 1e16 becomes "1e+16".
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *buf++ = '0';
            *buf++ = '.';
            for (int i = -1; i > exponent; --i) *buf++ = '0';
            std::memcpy(buf, digits, static_cast<std::size_t>(ndigits));
            return buf + ndigits;
        }
        int whole = exponent + 1;
        // 1234.5 has exponent 3, so four of its five digits go before the point; 100.0 has one
        // digit and is filled up with zeros.
        for (int i = 0; i < whole; ++i) *buf++ = i < ndigits ? digits[i] : '0';
        *buf++ = '.';
        if (ndigits <= whole) {
            *buf++ = '0';
            return buf;
        }
        std::memcpy(buf, digits + whole, static_cast<std::size_t>(ndigits - whole));
        return buf + (ndigits - whole);
    }
    *buf++ = digits[0];
    if (ndigits > 1) {
        *buf++ = '.';
        std::memcpy(buf, digits + 1, static_cast<std::size_t>(ndigits - 1));
        buf += ndigits - 1;
    }
    *buf++ = 'e';
    *buf++ = negative_exponent ? '-' : '+';
    int magnitude = negative_exponent ? -exponent : exponent;
    if (magnitude >= 100) *buf++ = static_cast<char>('0' + magnitude / 100);
    *buf++ = static_cast<char>('0' + magnitude / 10 % 10);
    *buf++ = static_cast<char>('0' + magnitude % 10);
    return buf;
}

}  // namespace

std::string float_repr(double x) {
    char buf[kReprMax];
    return std::string(buf, write_float_repr(buf, x));
}

void append_float_repr(std::string& out, double x) {
    char buf[kReprMax];
    out.append(buf, write_float_repr(buf, x));
}

}  // namespace quvenor::core::py
