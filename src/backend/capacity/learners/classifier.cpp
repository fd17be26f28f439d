/*
 * Turns labels into class indices, lets a learner fit on chosen rows by copying them, and refuses
 * empty tables and non-finite labels with a ValueError. The label check must run before indexing,
 * because sorting and binary search need an order that NaN lacks.
 */
#include "backend/capacity/learners/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"

namespace quvenor::capacity::learners {

ClassIndex index_classes(std::span<const double> y) {
    ClassIndex out;
    out.classes.assign(y.begin(), y.end());
    std::sort(out.classes.begin(), out.classes.end());
    // Equal neighbours collapse, so labels {2, 0, 2} give classes {0, 2} and indices {1, 0, 1}.
    out.classes.erase(std::unique(out.classes.begin(), out.classes.end()), out.classes.end());
    out.index.reserve(y.size());
    for (double label : y) {
        out.index.push_back(static_cast<int>(
            std::lower_bound(out.classes.begin(), out.classes.end(), label) - out.classes.begin()));
    }
    return out;
}

void Classifier::fit_rows(const FeaturesView& X, std::span<const std::size_t> rows, std::span<const double> y) {
    Features part(static_cast<Eigen::Index>(rows.size()), X.cols());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row i of the copy pairs with y[i], not y[rows[i]]; a row listed twice is copied twice.
        part.row(static_cast<Eigen::Index>(i)) = X.row(static_cast<Eigen::Index>(rows[i]));
    }
    fit(part, y);
}

void check_samples(const FeaturesView& X) { check_samples(X.rows(), X.cols()); }

void check_samples(Eigen::Index rows, Eigen::Index cols) {
    const std::string shape = "(shape=(" + std::to_string(rows) + ", " + std::to_string(cols) + "))";
    // Rows are tested first, so a 0 by 0 table is reported as lacking samples.
    if (rows == 0) {
        throw core::ValueError("Found array with 0 sample(s) " + shape +
                               " while a minimum of 1 is required.");
    }
    if (cols == 0) {
        throw core::ValueError("Found array with 0 feature(s) " + shape +
                               " while a minimum of 1 is required.");
    }
}

// The first bad label in order decides which message is raised.
void check_finite_labels(std::span<const double> y) {
    for (double label : y) {
        if (std::isnan(label)) throw core::ValueError("Input y contains NaN.");
        if (std::isinf(label)) throw core::ValueError("Input y contains infinity or a value too large for dtype('float64').");
    }
}

}  // namespace quvenor::capacity::learners
