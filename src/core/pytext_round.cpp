/*
 * Rounds doubles as Python's round() does, to a number of decimal digits or to an integer. Digit
 * rounding goes through exact decimal text that is parsed back, which avoids the errors of scaling
 * by a power of ten. Non-negative digit counts let the float formatter round; negative ones are
 * rounded by hand on the digits of the integer part.
 */
#include <cmath>
#include <charconv>
#include <string>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/pytext_format_spec.hpp"

namespace quvenor::core::py {
namespace {

// Beyond these digit counts every double rounds to itself, or to zero.
constexpr int kMaxDigits = 323;
constexpr int kMinDigits = -308;

// |x| rounded to a multiple of 10^places (places >= 1) as decimal text "<digits>e<places>",
// ties to even on the exact binary value.
std::string round_to_power(double x, int places) {
    double whole = std::trunc(std::fabs(x));
    bool has_fraction = whole != std::fabs(x);
    std::string digits = formatting::float_magnitude(whole, 'f', 0, false);  // exact
    if (static_cast<int>(digits.size()) < places) digits.insert(0, places - digits.size(), '0');
    // The leading zero gives a carry somewhere to stop: 9950 to 2 places keeps "099", rounds up to
    // "100" and yields "100e2". For ties, 1250 keeps "012" and stays 1200, 1350 becomes 1400, and
    // 1250.5 is past the tie and becomes 1300.
    std::string kept = "0" + digits.substr(0, digits.size() - places);
    std::string_view dropped = std::string_view(digits).substr(digits.size() - places);
    int first = dropped[0] - '0';
    bool rest_zero = !has_fraction && dropped.find_first_not_of('0', 1) == std::string_view::npos;
    bool up = first > 5 || (first == 5 && (!rest_zero || (kept.back() - '0') % 2 == 1));
    if (up) {
        std::size_t i = kept.size();
        while (kept[--i] == '9') kept[i] = '0';
        ++kept[i];
    }
    return (std::signbit(x) ? "-" : "") + kept + "e" + std::to_string(places);
}

}  // namespace

double round(double x, int ndigits) {
    if (!std::isfinite(x) || ndigits > kMaxDigits) return x;
    // Multiplying keeps the sign, so a negative x gives -0.0.
    if (ndigits < kMinDigits) return 0.0 * x;
    std::string text;
    if (ndigits >= 0) {
        text = formatting::float_magnitude(x, 'f', ndigits, false);
        if (std::signbit(x)) text.insert(0, 1, '-');
    } else {
        text = round_to_power(x, -ndigits);
    }
    double rounded = 0;
    // Rounding up can leave the range of double: the largest double at -308 digits becomes
    // "02e308".
    if (std::from_chars(text.data(), text.data() + text.size(), rounded).ec != std::errc()) {
        throw OverflowError("rounded value too large to represent");
    }
    return rounded;
}

std::int64_t round_to_int(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    double r = std::nearbyint(x);
    // The upper bound is exclusive because 2^63 itself does not fit in int64; casting an
    // out-of-range double would be undefined.
    if (!(r >= -0x1p63 && r < 0x1p63)) {
        throw OverflowError("int too large for a 64-bit integer: " + float_repr(r));
    }
    return static_cast<std::int64_t>(r);
}

}  // namespace quvenor::core::py
