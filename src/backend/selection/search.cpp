#include "backend/selection/search.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "backend/capacity/engine.hpp"
#include "backend/selection/overfit_risk.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"

namespace quvenor::selection {

namespace {

constexpr double SPURIOUS_RISK_VETO = 0.9;

// Python's max(a, b): `a` unless `b` is strictly greater (so a NaN `a` stays).
double pymax(double a, double b) { return b > a ? b : a; }

double entry(const std::vector<double>& values, int c) {
    if (static_cast<std::size_t>(c) >= values.size()) {
        throw core::IndexError("index " + std::to_string(c) + " is out of bounds for axis 0 with size " +
                               std::to_string(values.size()));
    }
    return values[static_cast<std::size_t>(c)];
}

std::string list_text(const std::vector<std::int64_t>& items) {
    core::List list(items.begin(), items.end());
    return core::py::str(core::Value(std::move(list)));
}

template <typename... Lists>
std::vector<std::int64_t> joined(const Lists&... lists) {
    std::vector<std::int64_t> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

// Count of distinct values of a column, from one sorted copy; all NaNs count as one value.
std::size_t distinct_count(std::vector<double> column) {
    const auto nan_begin = std::partition(column.begin(), column.end(), [](double x) { return !std::isnan(x); });
    const bool has_nan = nan_begin != column.end();
    column.erase(nan_begin, column.end());
    std::sort(column.begin(), column.end());
    const auto distinct = static_cast<std::size_t>(std::unique(column.begin(), column.end()) - column.begin());
    return distinct + (has_nan ? 1 : 0);
}

void log_measurement_records() {
    auto& log = core::log::root();
    log.info("Getting naive capacity.");
    log.info("Counting collisions.");
}

// The measurements of one search. The energies of the selection so far are kept summed in
// selection order, so that a candidate adds its own column and then each forced column: the
// same additions, in the same order, as projecting the whole column list from scratch.
class Measurer {
public:
    Measurer(const Table& table, int n_classes, const std::vector<std::int64_t>& forced, unsigned workers)
        : rows_(table.rows), attributes_(table.cols == 0 ? 0 : table.cols - 1), n_classes_(n_classes),
          forced_(forced), workers_(std::max(1u, workers)) {
        for (std::int64_t f : forced_) {
            if (f < 0 || static_cast<std::size_t>(f) >= attributes_) {
                throw core::IndexError("forced index " + std::to_string(f) + " is out of bounds for " +
                                       std::to_string(attributes_) + " attributes");
            }
        }
        labels_ = capacity::class_labels(table, n_classes);
        columns_.assign(attributes_, std::vector<double>(rows_));
        for (std::size_t r = 0; r < rows_; ++r) {
            const double* row = table.data.data() + r * table.cols;
            for (std::size_t c = 0; c < attributes_; ++c) columns_[c][r] = row[c];
        }
        base_.assign(rows_, 0.0);
    }

    std::size_t attributes() const { return attributes_; }
    const std::vector<double>& column(std::size_t c) const { return columns_[c]; }

    void select(std::int64_t c) {
        const auto& x = columns_[static_cast<std::size_t>(c)];
        for (std::size_t r = 0; r < rows_; ++r) base_[r] += x[r];
    }

    // The selection and the forced attributes, as the engine measures them.
    CapacityResult measure_selection() const {
        std::vector<double> energies = base_;
        add_forced(energies);
        core::rng::seed(0);
        log_measurement_records();
        return measure(energies);
    }

    // The selection, each candidate and the forced attributes, measured on the workers. Slot i
    // holds candidate i's result or its failure.
    struct Batch {
        std::vector<CapacityResult> results;
        std::vector<std::exception_ptr> failures;
    };
    Batch measure_candidates(const std::vector<std::int64_t>& candidates) const {
        Batch batch{std::vector<CapacityResult>(candidates.size()),
                    std::vector<std::exception_ptr>(candidates.size())};
        core::parallel_for(candidates.size(), workers_, [&](std::size_t i) {
            try {
                const auto& x = columns_[static_cast<std::size_t>(candidates[i])];
                // Each thread's own scratch, kept from candidate to candidate.
                thread_local std::vector<double> energies;
                energies.resize(rows_);
                for (std::size_t r = 0; r < rows_; ++r) energies[r] = base_[r] + x[r];
                add_forced(energies);
                batch.results[i] = measure(energies);
            } catch (...) {
                batch.failures[i] = std::current_exception();
            }
        });
        return batch;
    }

private:
    void add_forced(std::vector<double>& energies) const {
        for (std::int64_t f : forced_) {
            const auto& x = columns_[static_cast<std::size_t>(f)];
            for (std::size_t r = 0; r < rows_; ++r) energies[r] += x[r];
        }
    }

    CapacityResult measure(const std::vector<double>& energies) const {
        return capacity::measure_energies(energies, labels_.index, static_cast<std::int64_t>(attributes_), n_classes_);
    }

    std::size_t rows_;
    std::size_t attributes_;
    int n_classes_;
    std::vector<std::int64_t> forced_;
    unsigned workers_;
    capacity::ClassLabels labels_;
    std::vector<std::vector<double>> columns_;  // attribute columns, each contiguous
    std::vector<double> base_;                  // energies of the selection so far
};

// One iteration of the search on `state`; true when the search should stop.
bool grow_min_col_list(RankResult& state, Measurer& measurer, std::size_t rows, std::size_t cols,
                            std::int64_t k, const SearchOptions& options) {
    auto& log = core::log::root();
    const auto& keep = options.idxs_to_keep;
    log.info("");
    log.info("Chosen columns thus far: " + list_text(joined(state.min_cap_col_idx_list, state.increase_risk_idxs, keep)));

    // The candidates: every attribute not selected, not marked, not constant and not forced.
    std::vector<bool> excluded(measurer.attributes(), false);
    for (const auto* list : {&state.min_cap_col_idx_list, &state.increase_risk_idxs, &state.already_tried}) {
        for (std::int64_t c : *list) {
            if (c >= 0 && static_cast<std::size_t>(c) < excluded.size()) excluded[static_cast<std::size_t>(c)] = true;
        }
    }
    std::vector<std::int64_t> candidates;
    for (std::size_t c = 0; c < excluded.size(); ++c) {
        if (!excluded[c]) candidates.push_back(static_cast<std::int64_t>(c));
    }

    // Each candidate measured with the selection and the forced attributes; the best one kept.
    const auto batch = measurer.measure_candidates(candidates);
    core::rng::seed(0);
    const bool favor_gen = !options.gen_to_beat.has_value();
    const CapacityResult* best = nullptr;
    std::int64_t best_index = -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        log_measurement_records();
        if (batch.failures[i]) std::rethrow_exception(batch.failures[i]);
        const CapacityResult& result = batch.results[i];
        if (cols < 100) {
            log.info("Candidate " + std::to_string(candidates[i]) + " score: " +
                     core::py::float_repr(predict_test_acc(result, options.optimize_class)));
        }
        if (is_valid_candidate(result, options.gen_to_beat, options.optimize_test_accuracy) &&
            is_best_candidate(result, best, favor_gen, options.optimize_test_accuracy, options.optimize_class)) {
            best = &result;
            best_index = candidates[i];
        }
    }
    if (best == nullptr) return true;

    // The continue criterion on the best candidate; never as many attributes as the table has rows.
    auto& selection = state.min_cap_col_idx_list;
    const auto criterion = _continue_criterion(
        state.risk_to_beat, state.accuracy_to_beat, *best, static_cast<std::int64_t>(selection.size()) + 1,
        options.gen_to_beat.has_value(), options.optimize_test_accuracy, options.optimize_class);
    bool cont = criterion.cont;
    if (selection.size() + 1 >= rows) cont = false;

    // The best candidate is selected, marked non-contributing, or dropped to be tried again.
    if (cont || k != 0 || (selection.empty() && keep.empty())) {
        if (cont || (selection.empty() && k == 0)) {
            selection.push_back(best_index);
            measurer.select(best_index);
        } else {
            state.increase_risk_idxs.push_back(best_index);
        }
    }
    // The bars are the best candidate's, whether or not it joined the selection.
    state.risk_to_beat = criterion.risk;
    state.accuracy_to_beat = criterion.accuracy;
    return !cont || (k != 0 && static_cast<std::int64_t>(selection.size()) >= k);
}

std::string names_text(const std::vector<std::int64_t>& column_names, const std::vector<std::int64_t>& idxs) {
    std::string text = "[";
    for (std::size_t i = 0; i < idxs.size(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(column_names.at(static_cast<std::size_t>(idxs[i])));
    }
    return text + "]";
}

}  // namespace

double predict_test_acc(const CapacityResult& result, int optimize_class) {
    if (optimize_class < 0) {
        return result.accuracy * (1.0 - static_cast<double>(result.changes) /
                                            (static_cast<double>(result.numpoints) - result.non_majority_collisions));
    }
    const int c = optimize_class;
    return entry(result.TPR_per_class, c) *
           (1.0 - pymax(entry(result.param_count_per_class, c), 1.0) / pymax(entry(result.num_corrects_per_class, c), 1.0));
}

bool is_valid_candidate(const CapacityResult& result, std::optional<double> gen_to_beat, bool optimize_test_accuracy) {
    return !gen_to_beat.has_value() || result.G_clustering > *gen_to_beat || optimize_test_accuracy;
}

bool is_best_candidate(const CapacityResult& result, const CapacityResult* best, bool favor_gen,
                       bool optimize_test_accuracy, int optimize_class) {
    if (best == nullptr) return true;
    const CapacityResult& r = result;
    const CapacityResult& b = *best;
    if (favor_gen && !optimize_test_accuracy) {
        return r.G_clustering > b.G_clustering || (r.G_clustering == b.G_clustering && r.accuracy > b.accuracy);
    }
    if (optimize_test_accuracy) return predict_test_acc(r, optimize_class) > predict_test_acc(b, optimize_class);
    return r.accuracy > b.accuracy || (r.G_clustering > b.G_clustering && r.accuracy == b.accuracy);
}

Criterion _continue_criterion(double risk_to_beat, double accuracy_to_beat, const CapacityResult& result,
                              std::int64_t selected, bool dont_consider_risk, bool optimize_test_accuracy,
                              int optimize_class) {
    auto& log = core::log::root();
    const double coincidence_risk = risk_overfit(result, selected);
    log.info("Spurious risk: " + core::py::float_repr(core::py::round(coincidence_risk * 100.0, 5)) + "%");
    // Accuracy mode: the predicted test accuracy must beat the bar; a spurious selection never does.
    if (optimize_test_accuracy) {
        const double test_acc = predict_test_acc(result, optimize_class);
        bool cont = test_acc > accuracy_to_beat;
        if (coincidence_risk >= SPURIOUS_RISK_VETO) {
            log.info("Correlations too spurious, not adding most recent attribute... exiting algorithm.");
            cont = false;
        }
        return {0.0, test_acc, cont};
    }
    // Otherwise a lower risk without losing accuracy, or more accuracy at the same risk.
    if (dont_consider_risk) risk_to_beat = 200.0;
    const double risk = result.risk_clustering;
    const double accuracy = result.accuracy;
    bool cont = false;
    if (risk < risk_to_beat) cont = dont_consider_risk ? accuracy > accuracy_to_beat : accuracy >= accuracy_to_beat;
    if (accuracy > accuracy_to_beat && risk == risk_to_beat) cont = true;
    if (coincidence_risk >= SPURIOUS_RISK_VETO) cont = false;
    return {risk, accuracy, cont};
}

RankResult Attribute_rank(const Table& table, int n_classes, std::int64_t k,
                          const std::vector<std::int64_t>& column_names, const SearchOptions& options) {
    auto& log = core::log::root();
    const auto& keep = options.idxs_to_keep;
    Measurer measurer(table, n_classes, keep, options.workers);
    // Constant attributes and forced attributes are never candidates.
    RankResult state;
    for (std::size_t c = 0; c < measurer.attributes(); ++c) {
        if (distinct_count(measurer.column(c)) == 1) state.already_tried.push_back(static_cast<std::int64_t>(c));
    }
    state.already_tried.insert(state.already_tried.end(), keep.begin(), keep.end());

    // With forced attributes the bars start from their measurement alone.
    if (!keep.empty()) {
        const CapacityResult forced = measurer.measure_selection();
        state.risk_to_beat = forced.risk_clustering;
        state.accuracy_to_beat =
            options.optimize_test_accuracy ? predict_test_acc(forced, options.optimize_class) : forced.accuracy;
        state.baseline_acc = state.accuracy_to_beat;
    }
    log.info("Initial Accuracy to Beat: " + core::py::float_repr(state.accuracy_to_beat));

    // Iterations until one stops the search, and at least k of them.
    bool stop = false;
    while (!stop || state.count < k) {
        ++state.count;
        stop = grow_min_col_list(state, measurer, table.rows, table.cols, k, options);
        const CapacityResult result = measurer.measure_selection();
        // The iteration recorded: the selection's risk and the accuracy with its newest attribute.
        if (!stop || state.count <= k) {
            log.info("Columns Used:" +
                     names_text(column_names, joined(state.min_cap_col_idx_list, state.increase_risk_idxs, keep)));
            state.risk_progression.push_back(result.risk_clustering);
            // With k > 0 a first iteration without a candidate (every attribute constant or
            // forced) leaves no attribute to record: the search fails for the command's guard.
            if (state.increase_risk_idxs.empty() && state.min_cap_col_idx_list.empty()) {
                throw core::IndexError("list index out of range");
            }
            const std::int64_t index = state.increase_risk_idxs.empty() ? state.min_cap_col_idx_list.back()
                                                                        : state.increase_risk_idxs.back();
            state.accuracy_progression.emplace_back(
                index, options.optimize_test_accuracy ? state.accuracy_to_beat : result.accuracy);
        }
    }
    return state;
}

}  // namespace quvenor::selection
