/*
 * Reads the last column of a table as class labels, renumbers them and divides rows into training
 * and validation parts class by class. Renumbering takes the distinct values, tests them for
 * contiguity and maps them to their sorted positions. A split counts the rows per class, gathers
 * and shuffles each class, then cuts it at a share, working on row positions until the rows are
 * copied. The splits reseed and draw from the shared generator, class by class in ascending label
 * order.
 */
#include "backend/capacity/labels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "core/value.hpp"

namespace quvenor::capacity {

namespace {

// Rows take_rows copies at a time on one thread.
constexpr std::size_t GATHERED_ROWS = 16384;

// Row r's label.
double label_of(const Table& arr, std::size_t r) { return arr.data[r * arr.cols + arr.cols - 1]; }

// Ascending, NaN last, so that sorting stays a strict weak order.
bool label_less(double a, double b) {
    // With a plain a < b a NaN would seem equivalent to every number, which std::stable_sort does
    // not permit.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

}  // namespace

std::vector<double> label_column(const Table& arr) {
    std::vector<double> labels(arr.rows);
    for (std::size_t r = 0; r < arr.rows; ++r) labels[r] = label_of(arr, r);
    return labels;
}

std::vector<double> unique(std::span<const double> values) {
    std::unordered_set<double> seen;
    std::vector<double> out;
    for (double v : values) {
        if (std::isnan(v)) {
            out.push_back(v);
        } else if (seen.insert(v == 0.0 ? 0.0 : v).second) {
            out.push_back(v);
        }
    }
    return out;
}

bool iscontiguous(std::span<const double> labels) {
    std::vector<double> slist(labels.begin(), labels.end());
    std::stable_sort(slist.begin(), slist.end(), label_less);
    for (std::size_t i = 0; i < slist.size(); ++i) {
        // Labels 0.2 and 1.7 read as 0 and 1 and pass; a repeated 0 fails, as the second is
        // compared with 1. NaN sorts last, so it is formatted only when the numbers before it read
        // 0, 1, ... without a gap.
        const std::string whole = core::py::percent_format("%d", core::Value(slist[i]));
        if (whole != core::py::str(core::Value(i))) return false;
    }
    return true;
}

bool clean_label_values(std::span<double> labels, std::size_t* count) {
    std::vector<double> distinct = unique(labels);
    // Set before the test, so the caller has the count even when nothing is renumbered or a
    // KeyError follows.
    if (count != nullptr) *count = distinct.size();
    if (iscontiguous(distinct)) return false;
    // A NaN label maps to no number: each NaN is a key of its own that no lookup finds.
    if (std::any_of(distinct.begin(), distinct.end(), [](double v) { return std::isnan(v); })) {
        throw core::KeyError("nan");
    }
    // Otherwise each label becomes its position among the sorted distinct labels.
    std::sort(distinct.begin(), distinct.end());
    std::unordered_map<double, double> mappings;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        mappings.emplace(distinct[i] == 0.0 ? 0.0 : distinct[i], static_cast<double>(i));
    }
    // Labels 7, 3, 7 have the sorted distinct values 3, 7 and become 1, 0, 1. Each label went into
    // distinct, so at() finds it.
    for (double& label : labels) label = mappings.at(label == 0.0 ? 0.0 : label);
    return true;
}

Table& clean_labels(Table& arr) {
    // Works on a copy, so a failure while renumbering leaves the table unchanged.
    std::vector<double> labels = label_column(arr);
    if (!clean_label_values(labels)) return arr;
    for (std::size_t r = 0; r < arr.rows; ++r) arr.data[r * arr.cols + arr.cols - 1] = labels[r];
    return arr;
}

Table take_rows(const Table& arr, std::span<const std::size_t> rows) {
    Table out;
    take_rows(arr, rows, out);
    return out;
}

void take_rows(const Table& arr, std::span<const std::size_t> rows, Table& out) {
    // `out` must be a different table from `arr`, since its size and data are overwritten before
    // the rows are read. Each block writes only its own rows of `out`, so the threads need no
    // lock.
    out.rows = rows.size();
    out.cols = arr.cols;
    out.data.resize(out.rows * out.cols);
    // A large table's rows are gathered on several threads, a block each.
    core::parallel_ranges(rows.size(), GATHERED_ROWS, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            std::copy_n(arr.data.begin() + static_cast<std::ptrdiff_t>(rows[i] * arr.cols), arr.cols,
                        out.data.begin() + static_cast<std::ptrdiff_t>(i * arr.cols));
        }
    });
}

std::pair<Table, Table> safe_class_split(const Table& arr, double j) {
    std::vector<std::size_t> order(arr.rows);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto [train_idxs, val_idxs] = safe_class_split_rows(arr, order, j);
    return {take_rows(arr, train_idxs), take_rows(arr, val_idxs)};
}

namespace {

// The class sizes of the rows row(0), ..., row(n - 1); see class_sizes.
template <typename Row>
ClassSizes sizes_of_rows(const Table& arr, std::size_t n, Row row) {
    ClassSizes out;
    // With labels 5, 2, 5 the first opens a class, 2 is inserted before it, and the last 5 raises
    // the second count: labels 2, 5 with rows 1, 2.
    for (std::size_t i = 0; i < n; ++i) {
        const double label = label_of(arr, row(i));
        // A NaN would get the first position from lower_bound and open a new class there each
        // time, breaking the ascending order.
        if (std::isnan(label)) continue;
        const auto at = std::lower_bound(out.labels.begin(), out.labels.end(), label);
        // Kept as an index because the insertion may invalidate `at`.
        const auto c = at - out.labels.begin();
        if (at == out.labels.end() || *at != label) {
            out.labels.insert(at, label);
            out.rows.insert(out.rows.begin() + c, 0);
        }
        ++out.rows[static_cast<std::size_t>(c)];
    }
    return out;
}

}  // namespace

ClassSizes class_sizes(const Table& arr) {
    return sizes_of_rows(arr, arr.rows, [](std::size_t r) { return r; });
}

void draw_class_split(const Table& arr) {
    auto& rng = core::rng::global();
    rng.seed(0);
    // Must go through the classes in the same order as shuffled_classes, or the generator could
    // end in another state.
    for (const std::size_t m : class_sizes(arr).rows) rng.draw_shuffle(m);
}

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> safe_class_split_rows(
    const Table& arr, std::span<const std::size_t> order, double j) {
    return class_split_at(shuffled_classes(arr, order), j);
}

ClassRows shuffled_classes(const Table& arr, std::span<const std::size_t> order) {
    auto& rng = core::rng::global();
    rng.seed(0);
    // Each class's rows in the order given.
    const ClassSizes sizes = sizes_of_rows(arr, order.size(), [&](std::size_t i) { return order[i]; });
    ClassRows classes(sizes.labels.size());
    for (std::size_t c = 0; c < classes.size(); ++c) classes[c].reserve(sizes.rows[c]);
    for (const std::size_t r : order) {
        const double label = label_of(arr, r);
        if (std::isnan(label)) continue;
        classes[static_cast<std::size_t>(std::lower_bound(sizes.labels.begin(), sizes.labels.end(), label) -
                                         sizes.labels.begin())]
            .push_back(r);
    }
    // Each class in ascending order shuffled.
    for (auto& rows : classes) rng.shuffle(rows);
    return classes;
}

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> class_split_at(const ClassRows& classes, double j) {
    // The first share of each class's rows for training, the rest for validation.
    const double train_size = 0.1 * j;
    const auto train_rows = [&](std::size_t m) {
        // With j = 8 the share is 0.8: 10 rows give 8 for training and 2 for validation, 3 rows
        // give trunc(2.4) = 2 and 1, and a single row gives 0, raised to 1, which leaves its class
        // without a validation row.
        const double end = std::trunc(train_size * static_cast<double>(m));
        return end >= static_cast<double>(m) ? m : std::max<std::size_t>(1, end > 0.0 ? static_cast<std::size_t>(end) : 0);
    };
    std::vector<std::size_t> train_idxs, val_idxs;
    std::size_t train_total = 0, val_total = 0;
    for (const auto& rows : classes) {
        const std::size_t train = train_rows(rows.size());
        train_total += train;
        val_total += rows.size() - train;
    }
    train_idxs.reserve(train_total);
    val_idxs.reserve(val_total);
    for (const auto& rows : classes) {
        const auto train_end = rows.begin() + static_cast<std::ptrdiff_t>(train_rows(rows.size()));
        train_idxs.insert(train_idxs.end(), rows.begin(), train_end);
        val_idxs.insert(val_idxs.end(), train_end, rows.end());
    }
    return {std::move(train_idxs), std::move(val_idxs)};
}

}  // namespace quvenor::capacity
