#include "backend/selection/trainval_split.hpp"

#include <cstdlib>
#include <map>
#include <span>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "core/parallel.hpp"
#include "core/rng.hpp"

namespace quvenor::selection {

namespace {

constexpr int FIRST_SHARE = 5;
constexpr std::size_t SHARES = 5;

// The engine's measurement of the part of `table` at `rows`, with the part's own count of
// distinct labels, without a copy of its rows.
capacity::RowsMeasurement measure_part(const Table& table, std::span<const std::size_t> rows) {
    std::vector<double> labels(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) labels[i] = table.at(rows[i], table.cols - 1);
    const auto n_classes = static_cast<int>(capacity::unique(labels).size());
    return capacity::measure_rows(table, rows, labels, n_classes);
}

// One share's class split and the measurements of its two parts.
struct Candidate {
    std::vector<std::size_t> train, validation;
    capacity::RowsMeasurement train_measured, validation_measured;
};

}  // namespace

int choose_split_share(const std::array<std::int64_t, 5>& differences) {
    std::map<std::int64_t, int> dicty;
    for (int i = 0; i < 5; ++i) dicty[differences[static_cast<std::size_t>(i)]] = FIRST_SHARE + i;
    return dicty.begin()->second;
}

TrainValSplit multicapacity_based_train_val_split(const Table& table) {
    // The rows in one shuffled order, drawn from the process-wide generator.
    std::vector<std::size_t> order;
    {
        const auto permutation = core::rng::global().permutation(table.rows);
        order.assign(permutation.begin(), permutation.end());
    }

    // For each training share of 5 to 9 tenths, all at once: the class split of the shuffled
    // rows and both parts measured. Each class split reseeds the generator before it draws, so
    // each draws from a generator of its own; the measurements' records, reseedings and
    // failures then come share by share, training part first, as one call after another.
    std::array<Candidate, SHARES> candidates;
    core::parallel_for(SHARES, 0, [&](std::size_t i) {
        core::rng::RandomState generator;
        const core::rng::ThreadGenerator drawing(generator);
        Candidate& c = candidates[i];
        std::tie(c.train, c.validation) =
            capacity::safe_class_split_rows(table, order, static_cast<double>(FIRST_SHARE) + static_cast<double>(i));
        c.train_measured = measure_part(table, c.train);
        c.validation_measured = measure_part(table, c.validation);
    });
    order = std::vector<std::size_t>();  // released (assigning {} would keep the buffer)

    // How far the two parts' capacities lie apart for each share.
    std::array<capacity::CapacityResult, SHARES> train_results;
    std::array<std::int64_t, SHARES> differences{};
    for (std::size_t i = 0; i < SHARES; ++i) {
        train_results[i] = capacity::finish(candidates[i].train_measured);
        const std::int64_t testcap = capacity::finish(candidates[i].validation_measured).capacity;
        differences[i] = std::llabs(train_results[i].capacity - testcap);
    }
    // The share of the smallest difference: the very parts it measured, and the generator where
    // splitting the table again at that share leaves it.
    const auto chosen = static_cast<std::size_t>(choose_split_share(differences) - FIRST_SHARE);
    capacity::draw_class_split(table);
    return {std::move(candidates[chosen].train), std::move(candidates[chosen].validation),
            std::move(train_results[chosen])};
}

}  // namespace quvenor::selection
