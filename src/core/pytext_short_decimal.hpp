// float_repr(float(text)) of a plain decimal text, taken from its own digits. The common case, a
// text that is its own repr, is inline here: table cleaning meets it in nearly every cell.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/pytext.hpp"

namespace quvenor::core::py {

namespace short_decimal {

// The bytes of an eight-byte word that are not ASCII digits, as the top bit of each byte.
inline std::uint64_t non_digit_bytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    // Digits become 0 to 9: their high half is zero and their low half plus 6 stays below 16.
    const std::uint64_t x = word ^ 0x3030303030303030ULL;
    const std::uint64_t bad = (x & 0xF0F0F0F0F0F0F0F0ULL) |
                              (((x & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
    return ~(((bad & kLow7) + kLow7) | bad | kLow7) ^ 0x8080808080808080ULL;
}

// Where repr(float(text)) ends within `text` itself, for the usual spelling of a decimal:
// [-]digits.digits with no leading zero before other integer digits, at most 15 significant
// digits and a first significant digit for 10^-4 to 10^15. Such a text is its own repr but for
// the zeros that end its fraction (one is kept). Null for any other text.
inline const char* own_repr_end(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    const std::size_t whole = n > 0 && *p == '-' ? 1 : 0;
    // How many bytes after the sign are not digits, and where the last of them is.
    std::size_t others = 0;
    std::size_t point = 0;
    if (n >= 9 && n <= 16) {
        // Two words, the second one's bytes that the first holds left out.
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, p, 8);
        std::memcpy(&second, p + n - 8, 8);
        std::uint64_t head = non_digit_bytes(first) & ~(std::uint64_t{whole} << 7);
        std::uint64_t tail = non_digit_bytes(second) & (~std::uint64_t{0} << (8 * (16 - n)));
        // One of them holds one byte, the other none (without a popcount instruction to count).
        const std::uint64_t one = head | tail;
        if ((head == 0 || tail == 0) && one != 0 && (one & (one - 1)) == 0) {
            others = 1;
            point = head != 0 ? static_cast<std::size_t>(std::countr_zero(head) >> 3)
                              : n - 8 + static_cast<std::size_t>(std::countr_zero(tail) >> 3);
        } else {
            others = 2;  // none, or more than one: not its own repr either way
        }
    } else {
        for (std::size_t i = whole; i < n; ++i) {
            others += static_cast<unsigned char>(p[i] - '0') < 10 ? 0 : 1;
            point = p[i] == '.' ? i : point;
        }
    }
    const std::size_t whole_digits = point - whole;
    if (others != 1 || p[point] != '.' || point == whole || whole_digits > 16 || point + 1 == n) return nullptr;
    if (p[whole] == '0' && whole_digits > 1) return nullptr;
    const char* fraction = p + point + 1;
    const char* last = p + n;  // after the fraction's last non-zero digit
    while (last > fraction && last[-1] == '0') --last;
    if (last == fraction) return fraction + 1;
    std::ptrdiff_t significant;
    if (p[whole] != '0') {
        significant = static_cast<std::ptrdiff_t>(whole_digits) + (last - fraction);
    } else {
        const char* first = fraction;
        while (*first == '0') ++first;
        if (first - fraction > 3) return nullptr;
        significant = last - first;
    }
    return significant <= 15 ? last : nullptr;
}

}  // namespace short_decimal

// write_short_decimal_repr for the texts that are not their own repr: a sign, an exponent,
// leading or trailing zeros, many zeros after the point.
char* write_other_short_decimal_repr(char* out, std::string_view text);

// Writes float_repr(float(text)) at `out` for a plain decimal text ([+-]digits[.digits][e[+-]digits],
// no blanks or underscores) of at most 15 significant digits and a magnitude within 1e-300 to
// 1e300, straight from its digits, and returns its end; null for any other text. `out` has room
// for max(text.size(), kFloatReprRoom) bytes.
inline char* write_short_decimal_repr(char* out, std::string_view text) {
    if (const char* own_end = short_decimal::own_repr_end(text)) {
        const std::size_t n = text.size();
        if (n >= 8 && n <= 16) {
            // Two words that overlap cover the text; its trailing zeros are copied but not counted.
            std::memcpy(out, text.data(), 8);
            std::memcpy(out + n - 8, text.data() + n - 8, 8);
        } else {
            std::memcpy(out, text.data(), n);
        }
        return out + (own_end - text.data());
    }
    return write_other_short_decimal_repr(out, text);
}

}  // namespace quvenor::core::py
