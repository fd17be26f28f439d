/*
 * Turns class predictions into one line about bias: count_classes tallies them, bias_of compares
 * the largest and smallest tallies, and bias_line words the result. A class is known only by its
 * index in the tallies, so their order must survive between the steps.
 */
#include "backend/meters/bias_report.hpp"

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

std::vector<std::int64_t> count_classes(std::span<const double> predictions, std::int64_t n_classes) {
    // A negative class count is raised to 0, giving an empty vector that bias_of refuses.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(std::max<std::int64_t>(n_classes, 0)), 0);
    // Equality is exact, so 1.5 or NaN matches no class.
    for (double prediction : predictions)
        for (std::size_t i = 0; i < counts.size(); ++i)
            if (prediction == static_cast<double>(i)) ++counts[i];
    return counts;
}

Bias bias_of(std::span<const std::int64_t> counts) {
    if (counts.empty()) throw core::ValueError("attempt to get argmax of an empty sequence");
    const auto largest = std::max_element(counts.begin(), counts.end());  // the first of equals
    const auto smallest = std::min_element(counts.begin(), counts.end());
    // Counts of 30, 70 and 70 give 0.4, towards class 1 and away from class 0.
    return {static_cast<double>(*largest - *smallest) / 100, largest - counts.begin(), smallest - counts.begin()};
}

std::string bias_line(const Bias& bias, bool as_json) {
    if (as_json)
        return "{\"model_bias\":" + core::py::float_repr(bias.model_bias) +
               ", \"towards_class\":" + std::to_string(bias.towards_class) +
               ", \"away_from_class\":" + std::to_string(bias.away_from_class) + "}";
    return "Model bias:" + std::string(25, ' ') + core::py::format(bias.model_bias, ".2f") +
           "% higher chance to pick class " + std::to_string(bias.towards_class) + " over class " +
           std::to_string(bias.away_from_class);
}

}  // namespace quvenor::meters
