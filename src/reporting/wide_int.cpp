/*
 * Does schoolbook arithmetic on strings of decimal digits, so that a number's size is not bound by
 * int64. The sign is kept apart from the magnitude, and the subtraction operator reduces each case
 * to adding or subtracting magnitudes. Results pass through the private constructor, which strips
 * leading zeros and the sign of zero; comparing by length and testing for "0" rely on that form.
 */
#include "reporting/wide_int.hpp"

#include <algorithm>
#include <charconv>

namespace quvenor::reporting {

namespace {

// "007" becomes "7"; "000" and an empty string both become "0".
std::string without_leading_zeros(std::string digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Magnitudes as decimal digits: their order, sum and difference (the larger first).
int compare_magnitudes(const std::string& a, const std::string& b) {
    // Without leading zeros the longer number is the larger. Comparing characters alone would put
    // "10" before "9".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

std::string add_magnitudes(const std::string& a, const std::string& b) {
    std::string sum;
    int carry = 0;
    // The carry keeps the loop going past the last digit: 95 + 7 yields 2, 0, then the carried 1,
    // reversed to "102".
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
        const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
        const int digit = x + y + carry;
        sum += static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    std::reverse(sum.begin(), sum.end());
    return sum;
}

// Needs larger >= smaller, or the last borrow would be lost. 100 - 1 yields 9, 9, 0, reversed to
// "099" and stripped to "99".
std::string subtract_magnitudes(const std::string& larger, const std::string& smaller) {
    std::string difference;
    int borrow = 0;
    for (std::size_t i = 0; i < larger.size(); ++i) {
        const int x = larger[larger.size() - 1 - i] - '0';
        const int y = i < smaller.size() ? smaller[smaller.size() - 1 - i] - '0' : 0;
        int digit = x - y - borrow;
        borrow = digit < 0 ? 1 : 0;
        difference += static_cast<char>('0' + digit + 10 * borrow);
    }
    std::reverse(difference.begin(), difference.end());
    return without_leading_zeros(difference);
}

}  // namespace

WideInt::WideInt(std::int64_t value) {
    // The sign is cut from the text instead of negating the value, because the smallest int64 has
    // no positive counterpart.
    const std::string text = std::to_string(value);
    negative_ = value < 0;
    digits_ = negative_ ? text.substr(1) : text;
}

WideInt::WideInt(bool negative, std::string digits) : digits_(without_leading_zeros(std::move(digits))) {
    negative_ = negative && digits_ != "0";
}

WideInt WideInt::parse(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    return WideInt(negative, std::string(negative ? text.substr(1) : text));
}

WideInt operator-(const WideInt& a, const WideInt& b) {
    // a - (-b) is a + b, and -a - b is -(a + b).
    if (a.negative_ != b.negative_) return WideInt(a.negative_, add_magnitudes(a.digits_, b.digits_));
    if (compare_magnitudes(a.digits_, b.digits_) >= 0)
        return WideInt(a.negative_, subtract_magnitudes(a.digits_, b.digits_));
    // Here |a| < |b|, so the operands swap and the sign flips: 3 - 5 gives -2, and -3 - (-5) gives
    // 2.
    return WideInt(!a.negative_, subtract_magnitudes(b.digits_, a.digits_));
}

std::optional<std::int64_t> WideInt::to_int64() const {
    const std::string signed_text = text();
    std::int64_t value = 0;
    // from_chars() takes the leading "-" and reports a value out of range, so the smallest int64
    // still converts and one less gives none.
    const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return value;
}

std::pair<WideInt, std::int64_t> WideInt::divmod(std::int64_t divisor) const {
    std::string quotient;
    std::int64_t remainder = 0;
    // Long division from the leading digit: 125 by 60 gives digits 0, 0, 2 and remainder 5. The
    // remainder stays below the divisor, so each quotient digit is at most 9, and a divisor below
    // 10^17 keeps remainder * 10 + 9 within int64. The sign is not looked at.
    for (const char c : digits_) {
        remainder = remainder * 10 + (c - '0');
        quotient += static_cast<char>('0' + remainder / divisor);
        remainder %= divisor;
    }
    return {WideInt(false, quotient), remainder};
}

}  // namespace quvenor::reporting
