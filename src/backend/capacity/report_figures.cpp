/*
 * Turns a six-entry progression into the figures that the JSON and the text report share, so both
 * judge the data by the same tests. The last entry supplies the class, accuracy and attribute
 * figures, while the verdict compares values across entries. The result refers to that last entry
 * instead of copying it, so `results` has to outlive the returned figures.
 */
#include "backend/capacity/report_figures.hpp"

#include <algorithm>
#include <cmath>

#include "backend/model/ndarray.hpp"
#include "core/errors.hpp"
#include "core/numeric.hpp"

namespace quvenor::capacity {

namespace {

bool is_placeholder(const ProgressionEntry& e) {
    const double* x = std::get_if<double>(&e);
    return x != nullptr && *x == 0.0;
}

const CapacityResult& measurement(const ProgressionEntry& e, std::size_t i) {
    const auto* r = std::get_if<CapacityResult>(&e);
    if (r == nullptr) throw core::ValueError("progression entry " + std::to_string(i) + " is not a measurement");
    return *r;
}

std::string verdict(const std::optional<std::vector<std::int64_t>>& progression) {
    if (!progression) return "Not enough data to measure sufficiency";
    const auto& p = *progression;
    // Indices 3, 4 and 5 stand for 5, 8 and 10 tenths of the rows: values ending in 40, 40, 40
    // give green, 38, 40, 40 yellow and 36, 38, 40 red.
    if (p[3] == p[5]) return "Enough data to generalize. [green]";
    if (p[4] == p[5]) return "Maybe enough data to generalize. [yellow]";
    return "Not enough data to generalize. [red]";
}

}  // namespace

ReportFigures report_figures(const std::vector<ProgressionEntry>& results) {
    if (results.size() != 6) throw core::ValueError("a progression has six entries");
    ReportFigures f{.whole = measurement(results[5], 5)};
    const CapacityResult& r = f.whole;
    // The capacity progression, unless the table was too small for subsets, and its verdict.
    if (!(is_placeholder(results[0]) && is_placeholder(results[1]) && is_placeholder(results[2]))) {
        std::vector<std::int64_t> values;
        for (std::size_t i = 0; i < results.size(); ++i) values.push_back(measurement(results[i], i).expcuts);
        f.progression = std::move(values);
    }
    f.data_sufficiency = verdict(f.progression);

    // Class figures: information density, the tree's held-out accuracy, the class-share advice.
    const auto& shares = r.classbalance;
    const double k = static_cast<double>(shares.size());
    std::vector<double> gini_terms;
    for (double p : shares) gini_terms.push_back(p * (1.0 - p));
    // Two even classes give 1 / (0.25 + 0.25) = 2, so a G_clustering under 2.1 counts as dense.
    const double G_chance = 1.0 / core::numeric::pairwise_sum(gini_terms.data(), gini_terms.size());
    const double densedata = G_chance + 0.05 * G_chance;
    f.dense = r.G_clustering < densedata;
    // With accuracy 0.9, changes 100 and ncorrect 900 this is 0.9 * (1 - 1/9) = 0.8.
    f.DT_test_acc = r.accuracy * (1.0 - static_cast<double>(r.changes) / r.ncorrect);
    // On an empty vector min_element returns end(), which must not be dereferenced; both flags
    // then stay false.
    if (!shares.empty()) {
        // For k = 4 the limits are 0.125 here and 0.375 below, while `imbalanced` already reacts
        // outside 0.2 to 0.3.
        f.minority_advice = *std::min_element(shares.begin(), shares.end()) < 0.5 / k;
        f.balance_advice = *std::max_element(shares.begin(), shares.end()) > 1.5 / k;
    }
    f.imbalanced = std::any_of(shares.begin(), shares.end(),
                               [k](double p) { return std::abs(p - 1.0 / k) > 0.2 / k; });

    // The attributes the forest finds more important than the average.
    const auto importances = model::NdArray::from_value(r.at(35)["features_importance"]);
    const double average = 1.0 / static_cast<double>(r.numfeats);
    // The comparison adds 0 or 1, and an importance equal to the average is not counted.
    for (std::size_t i = 0; i < importances.size(); ++i) f.attributes_used += importances.number(i) > average;

    if (r.numfeats > r.numpoints) {
        f.warnings.emplace_back(
            "Warning: Attribute count greater than number of instances. Collect more data to get better results.");
    }
    if (r.numpoints < 100) f.warnings.emplace_back("Warning: Measurements restricted due to limited number of instances.");
    if (!r.num_of_each_class.empty() &&
        *std::min_element(r.num_of_each_class.begin(), r.num_of_each_class.end()) < 30) {
        f.warnings.emplace_back("Warning: Sparse classes with too few instances will result in overfitting.");
    }
    return f;
}

}  // namespace quvenor::capacity
