/*
 * Builds the report's JSON text by concatenation, passing every double, alone or in a list,
 * through one formatter so that non-finite values are spelled alike. Nothing needs escaping, since
 * the keys are fixed literals and the values numbers.
 */
#include "backend/selection/rank_report.hpp"

#include <cmath>

#include "core/pytext.hpp"

namespace quvenor::selection {

namespace {

std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    return core::py::float_repr(x);
}

// Leaves the brackets to the caller, unlike the list_text overloads: {3, 7} gives "3, 7", and an
// empty vector gives "", which the caller's brackets turn into [].
std::string items(const std::vector<std::int64_t>& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text;
}

std::string list_text(const std::vector<double>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + number_text(values[i]);
    return text + "]";
}

// Each pair becomes a two-element array, so {{2, 0.5}, {4, 0.75}} gives [[2, 0.5], [4, 0.75]].
std::string list_text(const std::vector<std::pair<std::int64_t, double>>& pairs) {
    std::string text = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        text += (i > 0 ? ", [" : "[") + std::to_string(pairs[i].first) + ", " + number_text(pairs[i].second) + "]";
    }
    return text + "]";
}

}  // namespace

std::string rank_report_line(const RankReport& report) {
    // Keys keep this fixed order, with a space after each comma but none after a colon.
    return "{\"to_select_idxs\":[" + items(report.to_select_idxs) + "], \"to_ignore_idxs\":[" +
           items(report.to_ignore_idxs) + "], \"noncontributing_idxs\":[" + items(report.noncontributing_idxs) +
           "], \"overfit_risk\":" + number_text(report.overfit_risk) +
           ", \"risk_progression\":" + list_text(report.risk_progression) + ", \"" +
           "test_accuracy_progression\":" + list_text(report.test_accuracy_progression) + ", \"forced_idxs\":[" +
           items(report.forced_idxs) + "]" + ", \"baseline_acc\":" + number_text(report.baseline_acc) + "}";
}

}  // namespace quvenor::selection
