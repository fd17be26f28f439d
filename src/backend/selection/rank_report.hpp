// The AttributeRankReport line of the attribute selection command, laid out by hand.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quvenor::selection {

struct RankReport {
    std::vector<std::int64_t> to_select_idxs = {};
    std::vector<std::int64_t> to_ignore_idxs = {};
    std::vector<std::int64_t> noncontributing_idxs = {};
    double overfit_risk = 0.0;
    std::vector<double> risk_progression = {};
    std::vector<std::pair<std::int64_t, double>> test_accuracy_progression = {};
    std::vector<std::int64_t> forced_idxs = {};
    double baseline_acc = 0.0;
};

// The report as one line of JSON (no line end): numbers as Python writes them, a non-finite
// number as Infinity, -Infinity or NaN.
std::string rank_report_line(const RankReport& report);

}  // namespace quvenor::selection
