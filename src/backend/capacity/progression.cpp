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
    auto total = rng.randint(0, static_cast<std::int64_t>(n), desired);
    for (;;) {
        std::sort(total.begin(), total.end());
        total.erase(std::unique(total.begin(), total.end()), total.end());
        const std::size_t num_diff = desired - total.size();
        if (num_diff <= 1) break;
        const auto more = rng.randint(0, static_cast<std::int64_t>(n), num_diff);
        total.insert(total.end(), more.begin(), more.end());
    }
    return {total.begin(), total.end()};
}

CapacityResult measure_subset(Table batch) {
    clean_labels(batch);
    const auto classes = static_cast<int>(unique(label_column(batch)).size());
    return multiclasscapreq_np_fast(batch, classes);
}

std::vector<ProgressionEntry> multi_gen_prog_np(Table& arr, int numclasses) {
    auto& rng = core::rng::global();
    rng.seed(0);
    rng.permutation(arr.rows);
    const std::int64_t minority = minority_instances(arr);
    core::log::root().info("minority_instances: " + std::to_string(minority));

    std::vector<ProgressionEntry> results;
    if (minority < MIN_CLASS_FOR_SUBSETS) {
        results.assign(5, 0.0);
        results.emplace_back(measure_whole(arr, numclasses));
        return results;
    }
    for (int tenths : {1, 2, 4, 5, 8}) {
        const auto rows = draw_subset(arr.rows, tenths, rng);
        results.emplace_back(measure_subset(take_rows(arr, rows)));
    }
    clean_labels(arr);
    results.emplace_back(measure_whole(arr, numclasses));
    return results;
}

}  // namespace quvenor::capacity
