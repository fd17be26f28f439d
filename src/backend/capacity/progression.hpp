// The capacity progression: the engine on random subsets of 1, 2, 4, 5 and 8 tenths of the rows
// and on the whole table, which alone adds the trained-model measurements.
#pragma once

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "core/csv.hpp"
#include "core/rng.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;
class LaterNetwork;

// A subset's result, or the placeholder 0.0 when the rarest class is too small for subsets.
using ProgressionEntry = std::variant<double, CapacityResult>;

// Six entries for 1, 2, 4, 5, 8 and 10 tenths. Reseeds the process-wide generator with 0 and
// draws one unused permutation of the rows first. When the rarest class has fewer than 100
// rows the first five entries are 0.0. The whole table is `arr` itself: its labels are
// renumbered in place when they are not contiguous. Logs "minority_instances: N". With `later`,
// the whole table's network is left running there (CapacityOptions::later).
std::vector<ProgressionEntry> multi_gen_prog_np(Table& arr, int numclasses, LaterNetwork* later = nullptr);

// The distinct rows of the subset of `tenths` tenths of n rows, ascending: trunc((tenths / 10.0)
// * n) positions drawn by one randint call, topped up by further calls while more than one row
// is missing.
std::vector<std::size_t> draw_subset(std::size_t n, int tenths, core::rng::RandomState& rng);

// The progression's five subsets, of 1, 2, 4, 5 and 8 tenths of the rows, drawn from `rng` (the
// first from its state, each later one after the reseeding the measurement before it does) and
// measured, with the records and the failures of one measurement after another. Each is measured
// on its own: its labels renumbered to 0..k-1, then the plain engine with its own number k of
// distinct labels (a subset may miss a class), the rows read in place.
std::vector<ProgressionEntry> measure_subsets(const Table& arr, core::rng::RandomState& rng);

}  // namespace quvenor::capacity
