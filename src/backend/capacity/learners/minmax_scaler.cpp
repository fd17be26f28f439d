/*
 * Fitting scans each column for its smallest and largest number and turns them into a scale and an
 * offset; transforming applies the pair to a copy of the input. The two vectors are indexed by
 * column and replaced together by every fit, so transform() relies on an earlier fit with the same
 * column count.
 */
#include "backend/capacity/learners/minmax_scaler.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.hpp"

namespace quvenor::capacity::learners {

void MinMaxScaler::fit(const FeaturesView& X) { fit(std::span<const FeaturesView>(&X, 1)); }

void MinMaxScaler::fit(std::span<const FeaturesView> parts) {
    Eigen::Index rows = 0;
    for (const FeaturesView& part : parts) rows += part.rows();
    if (rows == 0 || parts.front().cols() == 0) check_samples(parts.front());
    const auto cols = static_cast<std::size_t>(parts.front().cols());
    scale_.assign(cols, 1.0);
    min_.assign(cols, 0.0);
    for (std::size_t c = 0; c < cols; ++c) {
        // NaN means no number seen yet, so the first one sets both ends. A column holding only NaN
        // keeps it, and its scale and offset become NaN.
        double lo = std::numeric_limits<double>::quiet_NaN(), hi = lo;
        for (const FeaturesView& X : parts) {
            for (Eigen::Index r = 0; r < X.rows(); ++r) {
                const double v = X(r, static_cast<Eigen::Index>(c));
                if (std::isinf(v)) {
                    throw core::ValueError("Input X contains infinity or a value too large for dtype('float64').");
                }
                if (std::isnan(v)) continue;
                if (std::isnan(lo) || v < lo) lo = v;
                if (std::isnan(hi) || v > hi) hi = v;
            }
        }
        double range = hi - lo;
        // A column of only 5s has range 0, taken as 1, so scale 1 and offset -5 map 5 to 0.
        if (range < 10 * std::numeric_limits<double>::epsilon()) range = 1.0;
        scale_[c] = (1.0 - 0.0) / range;
        // For values from 2 to 6, scale 0.25 and offset -0.5 send 2 to 0 and 6 to 1.
        min_[c] = 0.0 - lo * scale_[c];
    }
}

Features MinMaxScaler::transform(const FeaturesView& X) const {
    if (static_cast<std::size_t>(X.cols()) != scale_.size()) {
        throw core::ValueError("X has " + std::to_string(X.cols()) + " features, but MinMaxScaler is expecting " +
                               std::to_string(scale_.size()) + " features as input.");
    }
    Features out = X;
    for (Eigen::Index r = 0; r < out.rows(); ++r) {
        for (std::size_t c = 0; c < scale_.size(); ++c) {
            double& v = out(r, static_cast<Eigen::Index>(c));
            v *= scale_[c];
            v += min_[c];
        }
    }
    return out;
}

}  // namespace quvenor::capacity::learners
