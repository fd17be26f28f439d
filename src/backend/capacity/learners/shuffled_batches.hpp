// The training rows of a perceptron, shuffled at the start of every epoch and handed out batch
// after batch, epoch after epoch. A thread of its own shuffles them and gathers them, a chunk of
// many batches at a time, into a ring the trainer reads in order; the trainer then never waits
// for a row scattered in a large table. It draws the shuffles from its generator exactly as a
// trainer that shuffled at each epoch's start would, only earlier.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "backend/capacity/learners/classifier.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity::learners {

class ShuffledBatches {
public:
    // Row i of the training set is X's row rows[i], of class classes[i]; batches of `batch` rows
    // (the last of an epoch may be shorter). X, rows and classes are read until it is gone.
    ShuffledBatches(const FeaturesView& X, std::span<const std::size_t> rows, std::span<const int> classes,
                    core::rng::RandomState rng, std::size_t batch);
    ~ShuffledBatches();
    ShuffledBatches(const ShuffledBatches&) = delete;
    ShuffledBatches& operator=(const ShuffledBatches&) = delete;

    struct Batch {
        const double* x;     // the batch's attributes, row by row, X.cols() to a row
        const int* classes;  // their classes
    };
    // The next batch of `size` rows: the sizes asked for add up to the rows, epoch after epoch.
    Batch next(std::size_t size);

private:
    void gather();

    const FeaturesView& x_;
    std::span<const std::size_t> rows_;
    std::span<const int> classes_;
    core::rng::RandomState rng_;
    std::size_t chunk_rows_;
    // The ring: chunk c of the whole sequence in slot c % SLOTS, with its row count.
    std::vector<std::vector<double>> x_slots_;
    std::vector<std::vector<int>> class_slots_;
    std::vector<std::size_t> slot_rows_;
    std::atomic<std::uint64_t> produced_{0}, consumed_{0};
    std::atomic<bool> stop_{false};
    std::uint64_t reading_ = 0;  // the chunk the trainer reads (once produced)
    std::size_t offset_ = 0;     // rows of it handed out
    bool holding_ = false;
    std::thread gatherer_;
};

}  // namespace quvenor::capacity::learners
