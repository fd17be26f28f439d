#include "backend/rigor/dt_classify.hpp"

#include <algorithm>

#include "core/errors.hpp"

namespace quvenor::rigor {

std::vector<double> dt_classify(const core::csv::Table& rows, const std::vector<double>& energy_thresholds,
                                std::int64_t start_label, double default_label, std::int64_t n_classes,
                                const std::optional<std::vector<double>>& leaf_labels) {
    const std::vector<long double> cuts(energy_thresholds.begin(), energy_thresholds.end());
    std::vector<double> output(rows.rows, 0.0);
    for (std::size_t r = 0; r < rows.rows; ++r) {
        // Each row's energy, the plain sum of its attributes, and the interval it falls in.
        long double energy = 0.0L;
        for (std::size_t c = 0; c < rows.cols; ++c) energy += static_cast<long double>(rows.at(r, c));
        const auto i = static_cast<std::int64_t>(std::lower_bound(cuts.begin(), cuts.end(), energy) - cuts.begin()) - 1;
        // Below every interval the default label; two classes alternate, more take the leaf labels.
        if (i < 0) {
            output[r] = default_label;
        } else if (n_classes == 2) {
            output[r] = static_cast<double>((i + start_label) % 2);
        } else {
            if (!leaf_labels || static_cast<std::size_t>(i) >= leaf_labels->size()) {
                throw core::IndexError("index " + std::to_string(i) + " is out of bounds for the interval labels");
            }
            output[r] = (*leaf_labels)[static_cast<std::size_t>(i)];
        }
    }
    return output;
}

}  // namespace quvenor::rigor
