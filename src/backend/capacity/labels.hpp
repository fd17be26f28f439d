// Class labels of a cleaned table: distinct values in order of appearance, the contiguity test,
// renumbering to 0..k-1, and the seeded split of every class into a training and a validation part.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/csv.hpp"

namespace quvenor::capacity {

using Table = core::csv::Table;

// The last column of the table, in row order.
std::vector<double> label_column(const Table& arr);

// The distinct values in order of first appearance (1 and 1.0 are one value; every NaN is a
// value of its own, as each is a new object in Python).
std::vector<double> unique(std::span<const double> values);

// True when the values, sorted and truncated toward zero, read 0, 1, ..., k-1 (also for none).
// A NaN or infinite value reached in the comparison fails as Python's int() fails.
bool iscontiguous(std::span<const double> labels);

// Renumbers the table's labels in place to 0..k-1, keeping their order, unless they are
// contiguous already. Returns the same table.
Table& clean_labels(Table& arr);
// The same on label values; true when they were renumbered. `distinct`, when given, receives
// the number of distinct labels, before and after alike.
bool clean_label_values(std::span<double> labels, std::size_t* distinct = nullptr);

// The distinct labels of the table's rows in ascending order (-0 and 0 are one label; NaN is
// none) and the number of rows of each.
struct ClassSizes {
    std::vector<double> labels;
    std::vector<std::size_t> rows;
};
ClassSizes class_sizes(const Table& arr);

// Reseeds the process-wide generator with 0, then for each distinct label in ascending order
// shuffles that class's rows (one permutation per class) and puts the first
// max(1, trunc((0.1 * j) * m)) of its m rows into the training part, the rest into the
// validation part. Both parts are new tables, grouped by class. Rows with a NaN label go to
// neither part.
std::pair<Table, Table> safe_class_split(const Table& arr, double j);

// The split of safe_class_split, of the table whose row i is row order[i] of `arr`, as the
// positions in `arr` of the rows of each part; nothing is copied.
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> safe_class_split_rows(
    const Table& arr, std::span<const std::size_t> order, double j);

// The two steps of safe_class_split_rows, for splits of one table at several shares: the rows of
// each class in ascending label order, in the order given, shuffled as the split shuffles them
// (reseeding the process-wide generator with 0 first), and the split of those classes at j
// tenths. The shuffles depend on the class sizes alone, not on the share.
using ClassRows = std::vector<std::vector<std::size_t>>;
ClassRows shuffled_classes(const Table& arr, std::span<const std::size_t> order);
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> class_split_at(const ClassRows& classes, double j);

// Leaves the process-wide generator where safe_class_split_rows leaves it for any order of all
// the rows of `arr`, which only their class sizes decide: reseeded with 0, then the draws of
// every class's shuffle, without the rows.
void draw_class_split(const Table& arr);

// The rows of `arr` at `rows`, in that order, as a new table.
Table take_rows(const Table& arr, std::span<const std::size_t> rows);
// The same into `out`, whose memory serves again.
void take_rows(const Table& arr, std::span<const std::size_t> rows, Table& out);

}  // namespace quvenor::capacity
