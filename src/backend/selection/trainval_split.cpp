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

// Every row's energy and label, which the parts' measurements take in the parts' orders.
struct Projection {
    std::vector<double> energies, labels;
    std::int64_t numfeats = 0;
};

// The engine's measurement of the part at `rows`, with the part's own count of distinct labels,
// without a copy of its rows.
capacity::RowsMeasurement measure_part(const Projection& all, std::span<const std::size_t> rows) {
    std::vector<double> energies(rows.size()), labels(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        energies[i] = all.energies[rows[i]];
        labels[i] = all.labels[rows[i]];
    }
    const auto n_classes = static_cast<int>(capacity::unique(labels).size());
    return capacity::measure_projected(energies, labels, all.numfeats, n_classes);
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
    // The rows in one shuffled order, drawn from the process-wide generator, and each class's
    // rows as every share's class split shuffles them: the shuffles depend on the class sizes
    // alone, and they leave the generator where splitting the table again at any share does.
    capacity::ClassRows classes;
    {
        const auto permutation = core::rng::global().permutation(table.rows);
        const std::vector<std::size_t> order(permutation.begin(), permutation.end());
        classes = capacity::shuffled_classes(table, order);
    }

    // For each training share of 5 to 9 tenths, all at once: the class split and both parts
    // measured; the measurements' records, reseedings and failures then come share by share,
    // training part first, as one call after another.
    const Projection all{capacity::project(table, std::nullopt), capacity::label_column(table),
                         static_cast<std::int64_t>(table.cols) - 1};
    std::array<Candidate, SHARES> candidates;
    core::parallel_for(SHARES, 0, [&](std::size_t i) {
        Candidate& c = candidates[i];
        std::tie(c.train, c.validation) =
            capacity::class_split_at(classes, static_cast<double>(FIRST_SHARE) + static_cast<double>(i));
    });
    // The ten parts measured each on its own, the larger training parts first.
    core::parallel_for(2 * SHARES, 0, [&](std::size_t k) {
        Candidate& c = candidates[k < SHARES ? SHARES - 1 - k : k - SHARES];
        if (k < SHARES) {
            c.train_measured = measure_part(all, c.train);
        } else {
            c.validation_measured = measure_part(all, c.validation);
        }
    });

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
