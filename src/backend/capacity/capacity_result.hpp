// The 38-position record of one capacity measurement. Readers take values by position; the
// named members are the same values, typed. Positions filled by an optional measurement hold
// the integer -1 when it did not run (empty optionals below); the forest risk holds 100.0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/value.hpp"

namespace quvenor::capacity {

struct CapacityResult {
    static constexpr int SIZE = 38;

    std::int64_t numfeats = 0;                      // 0: attribute columns of the table
    std::int64_t numpoints = 0;                     // 1: rows
    std::vector<double> classbalance;               // 2: share of each label, ascending labels
    std::int64_t changes = 0;                       // 3: class changes along the energy axis
    double risk_clustering = 0.0;                   // 4: decision-tree overfit risk, percent
    std::int64_t numclasses = 0;                    // 5
    std::int64_t capacity = 0;                      // 6: threshold-network size, bits
    double G_clustering = 0.0;                      // 7: decision-tree generalisation
    double bestguess = 0.0;                         // 8: percent
    double G_best_NN = 0.0;                         // 9: network generalisation
    double chancetoguess = 0.0;                     // 10: percent
    std::vector<std::int64_t> num_of_each_class;    // 11: rows of each label
    double risk_NN = 0.0;                           // 12: network overfit risk, percent
    double collisions = 0.0;                        // 13
    // 14: constant false
    double non_majority_collisions = 0.0;           // 15
    double accuracy = 0.0;                          // 16: majority-per-energy accuracy
    double ncorrect = 0.0;                          // 17
    // 18: constant None
    std::vector<double> TPR_per_class;              // 19
    std::vector<double> num_corrects_per_class;     // 20
    double H = 0.0;                                 // 21: label entropy, bits
    std::vector<double> param_count_per_class;      // 22: changes leading into each class
    std::optional<std::int64_t> RF_MEC;             // 23
    std::optional<double> RF_gen;                   // 24
    double RF_risk = 100.0;                         // 25: percent, 2 decimals
    // 26: constant -1
    std::optional<std::int64_t> RWDT_MEC;           // 27
    std::optional<double> RWDT_Risk;                // 28
    std::optional<double> RWDT_Gen;                 // 29
    std::optional<std::int64_t> post_training_capacity;  // 30
    std::optional<double> post_training_G_best_NN;  // 31
    std::int64_t expcuts = 0;                       // 32: hidden units of the threshold network
    // 33, 34: constant -1
    std::optional<core::Value> sk_run_dict;         // 35: forest run record (a Dict)
    std::optional<core::Value> sk_run_dict_nn;      // 36: network run record (a Dict)
    std::optional<double> RWDT_acc;                 // 37

    // The value at a position, in its kind: Int for counts and every -1, Float for the doubles,
    // False at 14, None at 18, arrays (float64; int64 at 11) in the model state's array form,
    // the run records as stored. A position outside 0..37 is an IndexError.
    core::Value at(int pos) const;

    // The 38-item list the model state keeps, and back. from_value refuses (ValueError) a value
    // that is not such a list: wrong length, a kind out of place, an array of the wrong type.
    core::Value to_value() const;
    static CapacityResult from_value(const core::Value& v);

    friend bool operator==(const CapacityResult& a, const CapacityResult& b) = default;
};

}  // namespace quvenor::capacity
