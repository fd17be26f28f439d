// The mini-batches of the priming loop, drawn with replacement from the process-wide generator
// exactly as numpy's randint and choice draw them, so that numpy's RandomState repeats every batch.
#pragma once

#include <cstdint>
#include <vector>

#include <torch/torch.h>

namespace quvenor::priming {

// Entry c: the ascending row positions of class c in the training tensor.
using ClassIndices = std::vector<std::vector<std::int64_t>>;

// The positions of every class identifier 0..n_classes-1 in the last column of `data`.
ClassIndices class_indices_of(const torch::Tensor& data, std::int64_t n_classes);

struct Batch {
    torch::Tensor inputs;  // the drawn rows without their last column, float32
    torch::Tensor labels;  // their last column truncated to int64, one dimension
};

// One batch of `batch_size` rows of `dataset`, on its device, at positions drawn with
// replacement:
// - plain (no balancing, favor_class -1 or any other below 0, which favours no class):
//   batch_size uniform draws;
// - balanced (balance, whatever favor_class says): int(batch_size / C) picks from each class in
//   class order, then batch_size mod C uniform draws;
// - favoured (favor_class f): int(batch_size x 2.0/(C+1)) picks from f first, then
//   int(batch_size x 1.0/(C+1)) from each other class in order, then batch_size mod (C+1) uniform
//   draws; the favoured picks come last in the batch, which may hold batch_size + 1 rows.
// C is the number of entries of `class_indices`, which the class samplings need (a TypeError
// without). With `first_batch` the choice of sampling and the drawn positions go to the log.
// A favoured class without an entry is an IndexError, a pick from an empty class a ValueError.
Batch make_batch(std::int64_t batch_size, const torch::Tensor& dataset, bool balance = false,
                 const ClassIndices* class_indices = nullptr, std::int64_t favor_class = -1, bool first_batch = false);

// The positions that make_batch draws (and logs) for the same arguments, without the rows.
std::vector<std::int64_t> batch_positions(std::int64_t batch_size, const torch::Tensor& dataset, bool balance = false,
                                          const ClassIndices* class_indices = nullptr, std::int64_t favor_class = -1,
                                          bool first_batch = false);

}  // namespace quvenor::priming
