// The model file of the minimum-effort classifier: a small Python 3 module whose `classify(rows)`
// gives every row of attributes the class of its energy interval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/builders/energy_thresholds.hpp"

namespace quvenor::builders {

// `ascending`: the cuts from lowest to highest with the class of the interval above each;
// `w`: the weights, written only with `w_zip`.
struct MEModel {
    std::vector<Cut> ascending;
    std::int64_t n_classes = 2;
    bool w_zip = false;
    std::vector<double> w;
    std::int64_t default_label = 0;
    std::size_t n_attributes = 0;
};

// The header of the module, up to and including the first statement of `classify`.
std::string prefunc(const MEModel& model);

// The whole module text.
std::string model_file_text(const MEModel& model);

// Python's list display of floats, non-finite values as source that reads back.
std::string source_float_list(const std::vector<double>& values);

}  // namespace quvenor::builders
