// Whole numbers of any size, as Python's int() makes them of a float or a text beyond int64, with
// the little arithmetic that the duration filters do on them: a difference, and its division
// into periods of seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quvenor::reporting {

class WideInt {
public:
    explicit WideInt(std::int64_t value);
    // The decimal text of an integer: an optional "-" and digits, as wide_int_text() writes it.
    static WideInt parse(std::string_view text);

    friend WideInt operator-(const WideInt& a, const WideInt& b);
    bool positive() const { return !negative_ && digits_ != "0"; }
    // The value when it fits int64.
    std::optional<std::int64_t> to_int64() const;
    // Quotient and remainder of a positive number divided by a positive divisor below 10^17.
    std::pair<WideInt, std::int64_t> divmod(std::int64_t divisor) const;
    std::string text() const { return (negative_ ? "-" : "") + digits_; }

private:
    WideInt(bool negative, std::string digits);

    bool negative_ = false;
    std::string digits_;  // the magnitude, without leading zeros ("0" for zero)
};

}  // namespace quvenor::reporting
