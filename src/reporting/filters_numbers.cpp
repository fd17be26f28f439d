// Numbers and labels laid out in fixed-width columns. The format text is built from the decimal
// texts of width and precision, so the mini-language decides what a width such as -3 means.
// The five number formatters turn every failure into a warning and a run of hyphens.
#include <cmath>
#include <exception>

#include "core/errors.hpp"
#include "reporting/filters.hpp"
#include "reporting/python_values.hpp"
#include "reporting/setup.hpp"
#include "templating/methods.hpp"
#include "templating/operators.hpp"
#include "templating/text.hpp"

namespace quvenor::reporting {

using templating::to_str;

namespace {

// "{:>" + str(width) + "}" and its relatives, without the braces.
std::string right(const Object& width, const char* sign = "") { return std::string(">") + sign + to_str(width); }

// Width 8, precision 2, type "%" and sign "+" give ">+8.2%".
std::string fixed(const Object& width, const Object& precision, const char* type, const char* sign = "") {
    return right(width, sign) + "." + to_str(precision) + type;
}

// The hyphens take the requested width, so a failed cell keeps its column aligned.
std::string conversion_failed(const Object& value, const char* target, const Object& width) {
    logger().warning("formatting conversion error '" + to_str(value) + "' to " + target);
    return repeat("-", width);
}

// percent and percentChange: blanks for an undefined value and for None.
std::string percentage(const Object& number, const Object& width, const Object& precision, const char* sign) {
    // Declared outside the try so that the handler can quote it: the original if the coercion
    // failed, the coerced number if a later step did.
    Object value = number;
    try {
        if (value.is_undefined() || value.is_none()) return repeat(" ", width);
        value = float_coerced(value);
        // The "%" type multiplies by 100 itself: 0.25 with width 8 and precision 2 gives "25.00%"
        // after two blanks.
        return templating::format_value(value, fixed(width, precision, "%", sign));
    } catch (const std::exception&) {
        return conversion_failed(value, "float", width);
    }
}

}  // namespace

std::string percent(const Object& number, const Object& width, const Object& precision) {
    return percentage(number, width, precision, "");
}

// The "+" makes gains carry a sign as losses do: 0.05 gives "+5.00%", padded to the width.
std::string percentChange(const Object& number, const Object& width, const Object& precision) {
    return percentage(number, width, precision, "+");
}

// For numbers already on a scale of 0 to 100. Unlike percent it has no blank for None, which goes
// on to the coercion.
std::string percent100(const Object& number, const Object& width, const Object& precision) {
    Object value = number;
    try {
        if (value.is_undefined()) return repeat(" ", width);
        value = float_coerced(value);
        // Divided by 100 because the "%" type multiplies again: 25 becomes 0.25 and prints as
        // "25.00%". percent handles its own formatting failures, so the handler below serves the
        // coercion and the division.
        return percent(templating::binary(templating::BinaryOp::Div, value, Object::integer(100)), width, precision);
    } catch (const std::exception&) {
        return conversion_failed(value, "float", width);
    }
}

std::string rightInt(const Object& number, const Object& width) {
    Object value = number;
    try {
        if (value.is_undefined()) return repeat(" ", width);
        // The "d" type takes integers only, so a float is truncated first: 3.7 prints as 3.
        value = int_coerced(value);
        return templating::format_value(value, right(width) + "d");
    } catch (const std::exception&) {
        return conversion_failed(value, "int", width);
    }
}

// Same path as percent, but with the "f" type the number is not scaled; 2.5 prints as "2.50" at
// precision 2.
std::string rightFloat(const Object& number, const Object& width, const Object& precision) {
    Object value = number;
    try {
        if (value.is_undefined()) return repeat(" ", width);
        value = float_coerced(value);
        return templating::format_value(value, fixed(width, precision, "f"));
    } catch (const std::exception&) {
        return conversion_failed(value, "float", width);
    }
}

// Has no handler, so a formatting error reaches the caller. The width is a minimum: a longer label
// is kept whole.
std::string rightStr(const Object& label, const Object& width) {
    if (label.is_undefined()) return repeat(" ", width);
    return templating::format_value(label, right(width));
}

// Returns the base-10 logarithm rounded up: 250 gives 3 (from about 2.4) and 1 gives 0. An
// undefined number gives 10, and errors are thrown rather than logged.
std::int64_t countDigits(const Object& number) {
    if (number.is_undefined()) return 10;
    if (!number.is_number())
        throw core::TypeError("must be real number, not " + templating::type_name(number));
    const double x = number.float_value();
    // NaN is let through to get its own message below. Zero has to stop here, or its logarithm of
    // minus infinity would be reported as an overflow.
    if (!(x > 0.0) && !std::isnan(x)) throw core::ValueError("math domain error");
    const double digits = std::ceil(std::log(x) / std::log(10.0));
    if (std::isnan(digits)) throw core::ValueError("cannot convert float NaN to integer");
    // Reached for an infinite number. NaN and infinity must both be ruled out before the cast,
    // which is undefined for them.
    if (std::isinf(digits)) throw core::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(digits);
}

}  // namespace quvenor::reporting
