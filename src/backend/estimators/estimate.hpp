// The estimate arithmetic of the time estimators, as pure functions of measured times and sizes,
// each evaluated in the order its formula is written, and the `TimeEstimate` document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quvenor::estimators {

// Keys of the `TimeEstimate` documents (priming's is singular).
inline constexpr std::string_view BUILD_KEY = "estimate_build_secs";
inline constexpr std::string_view PRIMING_KEY = "estimate_priming_sec";
inline constexpr std::string_view RIGOR_KEY = "estimate_rigor_secs";

// {"<key>": <seconds>} as json.dumps writes it: the value unrounded, in float repr.
std::string time_estimate(std::string_view key, double seconds);

// a / b for floats, with Python's failure for a zero divisor: ZeroDivisionError
// ("float division by zero") instead of an infinity or a NaN.
double divide(double a, double b);

// int(x) of a float: truncated toward zero; a NaN is a ValueError, an infinity an OverflowError.
std::int64_t py_int(double x);

// The unit count that n training rows and c classes allow: min(m, int(ln n / ln c)).
// One class divides by ln 1 = 0: ZeroDivisionError.
std::int64_t cap_units(std::int64_t m, double n, std::int64_t n_classes);

// The hidden width of a probe network: int(capacity / attributes), capped by int(ln rows / ln c).
// A width below 1 leaves the network without a hidden unit: a ValueError saying so.
std::int64_t probe_width(double capacity, std::int64_t attributes, double rows, std::int64_t n_classes);

// The timings of one unit: a forward pass and a weight update.
struct UnitTimes {
    double forward = 0.0;
    double update = 0.0;
};

// The sizes of the preprocessed tables: training rows n and validation rows n_val.
struct Rows {
    double n = 0.0;
    double n_val = 0.0;
};

// The m hidden units: m x (n ln n x 1.1 x (f + u) + s + (2n + n_val) x f).
double hidden_units_term(std::int64_t m, Rows rows, UnitTimes hidden, double shuffle);
// `time_estim` after the output unit: hidden + (n ln n x 1.1 x (f + u) + 1.1 x (n + n_val) x f + s).
double with_output_unit(double hidden, Rows rows, UnitTimes output, double shuffle);
// The whole build estimate: (preprocess + load) x 1.1 + num_seeds x units x 1.1.
double build_estimate(double load_time, double preprocess_time, std::int64_t num_seeds, double units);

// Priming: 1.15 x (t x c x ln c x 12.5 + load), products left to right.
double priming_estimate(double probe_time, std::int64_t n_classes, double load_time);

// Rigor: build_times = preprocess x 1.1 + units x 1.1; primetime = 12.5 x (t x c x ln c);
// T = (primetime x 1.1 + build_times x 1.1 + load x 1.1) x (num_seeds - 1).
double rigor_build_times(double preprocess_time, double units);
double rigor_estimate(double probe_time, std::int64_t n_classes, double build_times, double load_time,
                      std::int64_t num_seeds);

}  // namespace quvenor::estimators
