#include "backend/capacity/progression.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"

namespace quvenor::capacity {

namespace {

constexpr std::int64_t MIN_CLASS_FOR_SUBSETS = 100;

std::int64_t minority_instances(const Table& arr) {
    const auto sizes = class_sizes(arr).rows;
    return sizes.empty() ? 0 : static_cast<std::int64_t>(*std::min_element(sizes.begin(), sizes.end()));
}

CapacityResult measure_whole(Table& arr, int numclasses, LaterNetwork* later) {
    return multiclasscapreq_np_fast(arr, numclasses,
                                    {.RWDT = true, .post_training_NN = true, .measure_RF = true, .later = later});
}

}  // namespace

std::vector<std::size_t> draw_subset(std::size_t n, int tenths, core::rng::RandomState& rng) {
    const auto desired = static_cast<std::size_t>(std::trunc((tenths / 10.0) * static_cast<double>(n)));
    // The distinct rows drawn so far are marked, so each round costs its own draws only.
    std::vector<bool> drawn(n, false);
    std::size_t distinct = 0;
    for (std::size_t draws = desired;;) {
        for (const std::int64_t row : rng.randint(0, static_cast<std::int64_t>(n), draws)) {
            if (!drawn[static_cast<std::size_t>(row)]) {
                drawn[static_cast<std::size_t>(row)] = true;
                ++distinct;
            }
        }
        draws = desired - distinct;
        if (draws <= 1) break;
    }
    std::vector<std::size_t> rows;
    rows.reserve(distinct);
    for (std::size_t row = 0; row < n; ++row) {
        if (drawn[row]) rows.push_back(row);
    }
    return rows;
}

namespace {

// A subset's labels renumbered on their own and counted (a subset may miss a class), then the
// subset measured.
RowsMeasurement measure_subset_rows(const Table& arr, std::span<const std::size_t> rows) {
    std::vector<double> labels(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) labels[i] = arr.data[rows[i] * arr.cols + arr.cols - 1];
    std::size_t classes = 0;
    try {
        clean_label_values(labels, &classes);
    } catch (...) {
        RowsMeasurement failed;
        failed.failure = std::current_exception();
        return failed;
    }
    return measure_rows(arr, rows, labels, static_cast<int>(classes));
}

}  // namespace

std::vector<ProgressionEntry> measure_subsets(const Table& arr, core::rng::RandomState& rng) {
    // Measuring a subset reseeds the generator with 0, so the first subset is drawn from the
    // generator as it comes and every later one from the seeded generator: each subset is drawn
    // on a generator of its own and measured, all on several threads; the records are then
    // written and failures raised in order, and `rng` ends as the last draw left it, as with one
    // measurement after another.
    constexpr int TENTHS[] = {1, 2, 4, 5, 8};
    constexpr std::size_t COUNT = std::size(TENTHS);
    std::vector<core::rng::RandomState> generators(COUNT);
    generators[0] = rng;
    std::vector<RowsMeasurement> measured(COUNT);
    core::parallel_for(COUNT, 0, [&](std::size_t i) {
        const auto rows = draw_subset(arr.rows, TENTHS[i], generators[i]);
        measured[i] = measure_subset_rows(arr, rows);
    });
    rng = generators.back();
    std::vector<ProgressionEntry> results;
    for (auto& m : measured) results.emplace_back(finish(m));
    return results;
}

std::vector<ProgressionEntry> multi_gen_prog_np(Table& arr, int numclasses, LaterNetwork* later) {
    // The generator reseeded and advanced by one permutation whose rows are not used.
    auto& rng = core::rng::global();
    rng.seed(0);
    rng.draw_shuffle(arr.rows);
    const std::int64_t minority = minority_instances(arr);
    core::log::root().info("minority_instances: " + std::to_string(minority));

    std::vector<ProgressionEntry> results;
    // Too few rows in the smallest class for subsets: five placeholders, then the whole table.
    if (minority < MIN_CLASS_FOR_SUBSETS) {
        results.assign(5, 0.0);
        results.emplace_back(measure_whole(arr, numclasses, later));
        return results;
    }
    // Random subsets of 1, 2, 4, 5 and 8 tenths of the rows, then the whole table.
    results = measure_subsets(arr, rng);
    clean_labels(arr);
    results.emplace_back(measure_whole(arr, numclasses, later));
    return results;
}

}  // namespace quvenor::capacity
