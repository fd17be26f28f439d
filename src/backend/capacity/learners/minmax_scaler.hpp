// Min-max scaling of every column into [0, 1], as the reference scaler does it: x * scale + min
// with scale = 1 / (max - min), where a range too small to divide by counts as 1. NaN values
// are ignored when fitting and stay NaN; an infinite value is a ValueError.
#pragma once

#include <span>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"

namespace quvenor::capacity::learners {

class MinMaxScaler {
public:
    void fit(const FeaturesView& X);
    // Fits on the rows of all parts as on one table of them (so they must hold a row between
    // them); the order of the rows makes no difference.
    void fit(std::span<const FeaturesView> parts);
    // The scaled copy of `X`, which must have the fitted number of columns.
    Features transform(const FeaturesView& X) const;

private:
    std::vector<double> scale_;
    std::vector<double> min_;
};

}  // namespace quvenor::capacity::learners
