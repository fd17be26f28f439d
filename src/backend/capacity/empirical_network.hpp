// The empirical capacity of a one-hidden-layer perceptron network: trained on half of every
// class, tested on the other half, the fall from training to validation accuracy read as bits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "backend/capacity/learners/classifier.hpp"
#include "core/csv.hpp"
#include "core/value.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

struct NetworkMeasurement {
    std::int64_t true_MEC = 1;         // bits, at least 1
    double true_generalization = 0.0;  // train_n_correct / true_MEC
    // true_generalization, train_n_correct, val_n_correct, train_accuracy, val_accuracy, in
    // this order, of the last attempt.
    core::Value run_dict;
};

// Up to five attempts, each on a fresh shuffle (process-wide generator) split in halves per
// class, until the network reaches a training accuracy above 0; a fifth attempt still at 0 is a
// ZeroDivisionError. A failing fit is answered once per attempt by min-max scaling both halves;
// a second failure propagates. The table is not changed. `num_neurons` 0 is a ValueError.
NetworkMeasurement measure_SK_MLP(const Table& array, std::int64_t num_neurons);

// The same procedure with any classifier: `make` creates the fresh learner of each attempt.
using ClassifierFactory = std::function<std::unique_ptr<learners::Classifier>()>;
NetworkMeasurement measure_network(const Table& array, const ClassifierFactory& make);

}  // namespace quvenor::capacity
