// Tables and units with chosen weights for the network builder's tests.
#pragma once

#include <string>
#include <vector>

#include "backend/autosizing/perceptron.hpp"
#include "core/pytext.hpp"

namespace quvenor::autosizing::fixtures {

// A table of `cols` columns from its values, row after row.
inline Table table(std::size_t cols, const std::vector<double>& data) {
    return Table{data.size() / cols, cols, {data.begin(), data.end()}};
}

// The values as Python's float reprs separated by blanks.
inline std::string reprs(const double* data, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i ? " " : "") + core::py::float_repr(data[i]);
    return text;
}
inline std::string table_text(const Table& t) { return reprs(t.data.data(), t.data.size()); }

inline Perceptron binary_unit(std::vector<double> w, model::DType dtype = model::DType::Float32) {
    Perceptron unit(w.size() - 1);
    unit.weights = Eigen::Map<Eigen::VectorXd>(w.data(), static_cast<Eigen::Index>(w.size()));
    unit.dtype = dtype;
    return unit;
}

// A unit of `classes` rows; a float32 unit holds the values rounded to float.
inline MultiPerceptron multi_unit(std::size_t classes, std::vector<double> w,
                                  model::DType dtype = model::DType::Float32) {
    if (dtype == model::DType::Float32) {
        for (double& x : w) x = static_cast<float>(x);
    }
    MultiPerceptron unit(static_cast<std::int64_t>(classes), w.size() / classes - 1);
    unit.weights = Eigen::Map<RowMatrix>(w.data(), static_cast<Eigen::Index>(classes),
                                         static_cast<Eigen::Index>(w.size() / classes));
    unit.dtype = dtype;
    return unit;
}

}  // namespace quvenor::autosizing::fixtures
