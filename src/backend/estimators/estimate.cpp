/*
 * Turns measured seconds and table sizes into the figures that the time estimators print. The
 * functions keep no state. cap_units and probe_width choose sizes and throw on input that gives
 * none, while the rest scale probe times up to a full run. The order of operations matters, since
 * regrouping a product can change the last digits of a value that time_estimate writes unrounded.
 */
#include "backend/estimators/estimate.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/value.hpp"

namespace quvenor::estimators {

std::string time_estimate(std::string_view key, double seconds) {
    return core::json::dumps(core::Value::dict({{core::Value(std::string(key)), core::Value(seconds)}}));
}

double divide(double a, double b) {
    if (b == 0.0) throw core::ZeroDivisionError("float division by zero");
    return a / b;
}

std::int64_t py_int(double x) {
    if (std::isnan(x)) throw core::ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw core::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(std::trunc(x));
}

// With 1000 rows and 2 classes the quotient is about 9.97, so m = 20 is cut to 9 and m = 5 stays
// 5.
std::int64_t cap_units(std::int64_t m, double n, std::int64_t n_classes) {
    const double quotient = divide(std::log(n), std::log(static_cast<double>(n_classes)));
    return std::min(m, py_int(quotient));
}

// Capacity 60 over 5 attributes asks for 12 units; 1000 rows of 2 classes allow 9, so the width is
// 9. Zero attributes fail in divide().
std::int64_t probe_width(double capacity, std::int64_t attributes, double rows, std::int64_t n_classes) {
    const std::int64_t decpts = cap_units(py_int(divide(capacity, static_cast<double>(attributes))), rows, n_classes);
    if (decpts < 1) {
        throw core::ValueError("The probe network would have " + std::to_string(decpts) +
                               " hidden units: the table's capacity per attribute or its rows per class are too "
                               "few to time a network on it");
    }
    return decpts;
}

double hidden_units_term(std::int64_t m, Rows rows, UnitTimes hidden, double shuffle) {
    const double numrun = rows.n * std::log(rows.n);
    return static_cast<double>(m) *
           (numrun * 1.1 * (hidden.forward + hidden.update) + shuffle + (2 * rows.n + rows.n_val) * hidden.forward);
}

// `hidden` already covers all m hidden units; the single output unit is added once.
double with_output_unit(double hidden, Rows rows, UnitTimes output, double shuffle) {
    const double num = rows.n * std::log(rows.n);
    return hidden + (num * 1.1 * (output.forward + output.update) + 1.1 * (rows.n + rows.n_val) * output.forward +
                     shuffle);
}

double build_estimate(double load_time, double preprocess_time, std::int64_t num_seeds, double units) {
    return (preprocess_time + load_time) * 1.1 + static_cast<double>(num_seeds) * units * 1.1;
}

// A 2 s probe with 2 classes and 1 s of loading gives 1.15 x (2 x 2 x ln 2 x 12.5 + 1), about 41
// s. With one class ln c is 0 and only the loading counts.
double priming_estimate(double probe_time, std::int64_t n_classes, double load_time) {
    const double c = static_cast<double>(n_classes);
    return 1.15 * (probe_time * c * std::log(c) * 12.5 + load_time);
}

double rigor_build_times(double preprocess_time, double units) { return preprocess_time * 1.1 + units * 1.1; }

// The last factor counts the runs beyond the first: 1 seed gives 0, 10 seeds give nine runs'
// worth. `build_times` is scaled by 1.1 here on top of the factor inside rigor_build_times().
double rigor_estimate(double probe_time, std::int64_t n_classes, double build_times, double load_time,
                      std::int64_t num_seeds) {
    const double c = static_cast<double>(n_classes);
    const double primetime = 12.5 * (probe_time * c * std::log(c));
    return (primetime * 1.1 + build_times * 1.1 + load_time * 1.1) * static_cast<double>(num_seeds - 1);
}

}  // namespace quvenor::estimators
