// The greedy attribute search: iteration by iteration, the candidate attribute whose measurement
// with the selection so far (and the forced attributes) ranks best joins the selection, is marked
// non-contributing, or ends the search, as the continue criterion and the spurious-risk veto say.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "core/csv.hpp"

namespace quvenor::selection {

using capacity::CapacityResult;
using Table = core::csv::Table;

struct SearchOptions {
    std::optional<double> gen_to_beat = {};  // bar on the decision-tree generalisation
    bool optimize_test_accuracy = false;     // rank and judge by predicted test accuracy
    int optimize_class = -1;                 // favoured class id; negative: none
    std::vector<std::int64_t> idxs_to_keep = {};  // forced attributes, measured in this order
    unsigned workers = 1;                    // threads measuring an iteration's candidates
};

// The search state at its end, in this order.
struct RankResult {
    std::vector<std::int64_t> min_cap_col_idx_list;  // selected, in selection order
    double risk_to_beat = 200.0;
    std::vector<std::int64_t> already_tried;         // constant attributes, then the forced ones
    std::vector<std::int64_t> increase_risk_idxs;    // non-contributing, in iteration order
    std::int64_t count = 0;                          // iterations run
    double accuracy_to_beat = 0.0;
    std::vector<double> risk_progression;
    std::vector<std::pair<std::int64_t, double>> accuracy_progression;
    double baseline_acc = 0.0;                       // accuracy of the forced attributes alone

    friend bool operator==(const RankResult&, const RankResult&) = default;
};

// The training accuracy discounted by the share of correctly placed rows the decision-tree
// capacity uses; for a favoured class (>= 0) its true-positive rate discounted alike. A class id
// without an entry is an IndexError.
double predict_test_acc(const CapacityResult& result, int optimize_class = -1);

bool is_valid_candidate(const CapacityResult& result, std::optional<double> gen_to_beat,
                        bool optimize_test_accuracy);

// Strict comparisons: of two equally good candidates the one met first stays best. `best` null:
// no best candidate yet.
bool is_best_candidate(const CapacityResult& result, const CapacityResult* best, bool favor_gen,
                       bool optimize_test_accuracy, int optimize_class);

struct Criterion {
    double risk = 0.0;
    double accuracy = 0.0;
    bool cont = false;
};

// Whether the best candidate of an iteration may join a selection of `selected` attributes
// (candidate included, forced ones not), and the bars it leaves for the next iteration.
Criterion _continue_criterion(double risk_to_beat, double accuracy_to_beat, const CapacityResult& result,
                              std::int64_t selected, bool dont_consider_risk, bool optimize_test_accuracy,
                              int optimize_class);

// The whole search over the attribute columns of `table` (labels 0..n_classes-1 in the last
// column). `k` limits the selection (0: no limit) and sets the least number of iterations;
// `column_names` name the attributes in the log. A forced index outside the attribute columns
// is an IndexError, and so is a search with `k` > 0 whose first iteration finds no candidate
// (nothing to record). The table is not changed; the result does not depend on `workers`.
RankResult Attribute_rank(const Table& table, int n_classes, std::int64_t k,
                          const std::vector<std::int64_t>& column_names, const SearchOptions& options);

}  // namespace quvenor::selection
