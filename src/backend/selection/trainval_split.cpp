#include "backend/selection/trainval_split.hpp"

#include <cstdlib>
#include <map>
#include <vector>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "core/rng.hpp"

namespace quvenor::selection {

namespace {

constexpr int FIRST_SHARE = 5;

int distinct_labels(const Table& part) {
    return static_cast<int>(capacity::unique(capacity::label_column(part)).size());
}

}  // namespace

int choose_split_share(const std::array<std::int64_t, 5>& differences) {
    std::map<std::int64_t, int> dicty;
    for (int i = 0; i < 5; ++i) dicty[differences[static_cast<std::size_t>(i)]] = FIRST_SHARE + i;
    return dicty.begin()->second;
}

TrainValSplit multicapacity_based_train_val_split(const Table& table) {
    // The rows in one shuffled order, drawn from the process-wide generator.
    const auto permutation = core::rng::global().permutation(table.rows);
    const std::vector<std::size_t> order(permutation.begin(), permutation.end());
    const Table shuffled = capacity::take_rows(table, order);

    // For each training share of 5 to 9 tenths: how far the two parts' capacities lie apart.
    std::vector<capacity::CapacityResult> train_results;
    std::array<std::int64_t, 5> differences{};
    for (int j = FIRST_SHARE; j <= 9; ++j) {
        auto [train, validation] = capacity::safe_class_split(shuffled, static_cast<double>(j));
        const int n_classes_train = distinct_labels(train);
        const int n_classes_test = distinct_labels(validation);
        train_results.push_back(capacity::multiclasscapreq_np_fast(train, n_classes_train));
        const std::int64_t traincap = train_results.back().capacity;
        const std::int64_t testcap = capacity::multiclasscapreq_np_fast(validation, n_classes_test).capacity;
        differences[static_cast<std::size_t>(j - FIRST_SHARE)] = std::llabs(traincap - testcap);
    }
    // The share of the smallest difference, split again into the very parts it measured.
    const int split_num = choose_split_share(differences);
    auto [train, validation] = capacity::safe_class_split(shuffled, static_cast<double>(split_num));
    return {std::move(train), std::move(validation),
            std::move(train_results[static_cast<std::size_t>(split_num - FIRST_SHARE)])};
}

}  // namespace quvenor::selection
