#include "backend/capacity/progression.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "core/log.hpp"

namespace quvenor::capacity {

namespace {

constexpr std::int64_t MIN_CLASS_FOR_SUBSETS = 100;

std::int64_t minority_instances(const Table& arr) {
    std::map<double, std::int64_t> counts;
    for (double label : label_column(arr)) ++counts[label];
    std::int64_t least = 0;
    for (const auto& [label, count] : counts) {
        if (least == 0 || count < least) least = count;
    }
    return least;
}

CapacityResult measure_whole(Table& arr, int numclasses) {
    return multiclasscapreq_np_fast(arr, numclasses,
                                    {.RWDT = true, .post_training_NN = true, .measure_RF = true});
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

CapacityResult measure_subset(Table batch) {
    clean_labels(batch);
    const auto classes = static_cast<int>(unique(label_column(batch)).size());
    return multiclasscapreq_np_fast(batch, classes);
}

std::vector<ProgressionEntry> multi_gen_prog_np(Table& arr, int numclasses) {
    // The generator reseeded and advanced by one permutation whose rows are not used.
    auto& rng = core::rng::global();
    rng.seed(0);
    rng.permutation(arr.rows);
    const std::int64_t minority = minority_instances(arr);
    core::log::root().info("minority_instances: " + std::to_string(minority));

    std::vector<ProgressionEntry> results;
    // Too few rows in the smallest class for subsets: five placeholders, then the whole table.
    if (minority < MIN_CLASS_FOR_SUBSETS) {
        results.assign(5, 0.0);
        results.emplace_back(measure_whole(arr, numclasses));
        return results;
    }
    // Random subsets of 1, 2, 4, 5 and 8 tenths of the rows, then the whole table.
    for (int tenths : {1, 2, 4, 5, 8}) {
        const auto rows = draw_subset(arr.rows, tenths, rng);
        results.emplace_back(measure_subset(take_rows(arr, rows)));
    }
    clean_labels(arr);
    results.emplace_back(measure_whole(arr, numclasses));
    return results;
}

}  // namespace quvenor::capacity
