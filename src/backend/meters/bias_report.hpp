// The bias meter's arithmetic: predictions counted per class, and the gap between the most and
// the least predicted class as the report line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quvenor::meters {

// The number of predictions equal to each class 0 .. n_classes - 1; others are not counted.
std::vector<std::int64_t> count_classes(std::span<const double> predictions, std::int64_t n_classes);

struct Bias {
    double model_bias = 0;         // (largest count - smallest count) / 100
    std::int64_t towards_class = 0;  // the first class of the largest count
    std::int64_t away_from_class = 0;  // the first class of the smallest count
};

// No classes at all is numpy's ValueError for argmax of an empty sequence.
Bias bias_of(std::span<const std::int64_t> counts);

// {"model_bias":20.0, "towards_class":0, "away_from_class":1}, or the text line
// "Model bias:" + 25 blanks + "20.00% higher chance to pick class 0 over class 1". No line end.
std::string bias_line(const Bias& bias, bool as_json);

}  // namespace quvenor::meters
