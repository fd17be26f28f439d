/*
 * Checks how a table is reduced to cuts on one number per row, its energy: the sum of all cells
 * but the last, which is the label. Rows of equal energy form a group that takes its most frequent
 * class, and a cut lies halfway between neighbouring groups whose classes differ. Cuts come
 * highest first, each with the class above it, while olditem holds the lowest group. Further tests
 * cover weighted sums, refused input, the reseeded generator and the log records.
 */
#include "backend/builders/energy_thresholds.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "backend/model/root_log.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::builders {
namespace {

// The largest finite double is the cut expected when a single class covers all groups, as no
// change of class then yields a midpoint.
constexpr double TOP = std::numeric_limits<double>::max();

Table table(std::size_t cols, const std::vector<double>& cells) {
    return Table{.rows = cells.size() / cols, .cols = cols, .data = {cells.begin(), cells.end()}};
}

// Moves whole rows, so each label stays with its cells.
Table reversed_rows(const Table& t) {
    Table out = t;
    for (std::size_t r = 0; r < t.rows; ++r) {
        std::copy_n(t.data.begin() + static_cast<std::ptrdiff_t>((t.rows - 1 - r) * t.cols), t.cols,
                    out.data.begin() + static_cast<std::ptrdiff_t>(r * t.cols));
    }
    return out;
}

Table rotated_rows(const Table& t) {
    Table out = t;
    // Needs at least one row, since the middle iterator would otherwise lie past the end. With
    // exactly one row it equals the end and nothing moves.
    std::rotate(out.data.begin(), out.data.begin() + static_cast<std::ptrdiff_t>(t.cols), out.data.end());
    return out;
}

struct Case {
    const char* name;
    Table arr;
    std::int64_t n_classes;
    std::vector<Cut> thresholds;
    Cut olditem;
    std::int64_t n_correct;
};

TEST(BuildersThresholds, EdgeCasesInAnyRowOrder) {
    // In the worked example the energies are 3, 4, 8, 8, 8 and 19. The group at 8 holds classes 0,
    // 0 and 2 and becomes class 0, so the cuts are (19 + 8) / 2 = 13.5 and (8 + 4) / 2 = 6.
    // Energies 3 and 4 share class 1 and get no cut between them. One row at 8 is misjudged,
    // leaving 5 correct.
    const std::vector<Case> cases = {
        {"worked example", table(3, {1, 2, 1, 1, 3, 1, 2, 6, 0, 5, 3, 0, 4, 4, 2, 9, 10, 2}), 3,
         {{13.5, 2}, {6.0, 0}}, {3.0, 1}, 5},
        {"two classes alternate", table(2, {10, 1, 7, 0, 5, 0, 2, 1}), 2, {{8.5, 1}, {3.5, 0}}, {2.0, 1}, 4},
        {"mixed group", table(2, {5, 0, 5, 1, 5, 1, 1, 0}), 2, {{3.0, 1}}, {1.0, 0}, 3},
        {"tie goes to the smaller class", table(2, {4, 1, 4, 0, 4, 1, 4, 0}), 2, {{TOP, 0}}, {4.0, 0}, 2},
        {"one class", table(2, {3, 1, 9, 1, 4, 1}), 2, {{TOP, 1}}, {3.0, 1}, 3},
        {"single row", table(3, {2, 5, 1}), 2, {{TOP, 1}}, {7.0, 1}, 1},
        {"fractional labels truncate", table(2, {9, 1.9, 1, 0.7}), 2, {{5.0, 1}}, {1.0, 0}, 2},
    };
    for (const Case& c : cases) {
        // Reordering changes which label of a tied group is seen first, so a tie settled by first
        // appearance would fail here.
        for (const Table& arr : {c.arr, reversed_rows(c.arr), rotated_rows(c.arr)}) {
            SCOPED_TRACE(c.name);
            const ThresholdResult got = compute_thresholds(arr, c.n_classes);
            ASSERT_EQ(got.thresholds.size(), c.thresholds.size());
            for (std::size_t i = 0; i < got.thresholds.size(); ++i) {
                EXPECT_EQ(got.thresholds[i].energy, c.thresholds[i].energy);
                EXPECT_EQ(got.thresholds[i].label, c.thresholds[i].label);
            }
            EXPECT_EQ(got.olditem.energy, c.olditem.energy);
            EXPECT_EQ(got.olditem.label, c.olditem.label);
            EXPECT_EQ(got.n_correct, c.n_correct);
            EXPECT_FALSE(got.w.has_value());
        }
    }
}

TEST(BuildersThresholds, RankWeights) {
    model::OKTModel okt("unused.okt");
    const Table row = table(3, {6, 3, 0});
    ThresholdResult plain = compute_thresholds(row, 1, &okt, true);
    // Without ranks the columns weigh 1/2 and 1/3 in order, so the energy is 6/2 + 3/3 = 4. Ranks
    // {1, 0} swap the weights and give 6/3 + 3/2 = 3.5.
    EXPECT_EQ(*plain.w, (std::vector<double>{0.5, 1.0 / 3}));
    EXPECT_EQ(plain.olditem.energy, 4.0);
    okt.attribute_rank = core::Value::list({1, 0});
    ThresholdResult ranked = compute_thresholds(row, 1, &okt, true);
    EXPECT_EQ(*ranked.w, (std::vector<double>{1.0 / 3, 0.5}));
    EXPECT_EQ(ranked.olditem.energy, 3.5);
    okt.attribute_rank = core::Value::list({2});
    // A single rank is spread over all columns: rank 2 weighs 1 / (2 + 2).
    EXPECT_EQ(rank_weights(okt.attribute_rank, 3), (std::vector<double>{0.25, 0.25, 0.25}));

    // Three ranks do not fit two columns, whereas {0, 2} has the right length but names a rank
    // above 1. Weighting without a model fails as well.
    EXPECT_THROW(rank_weights(core::Value::list({0, 1, 2}), 2), core::ValueError);
    EXPECT_THROW(rank_weights(core::Value::list({0, 2}), 2), core::IndexError);
    EXPECT_THROW(compute_thresholds(row, 1, nullptr, true), core::AttributeError);
}

TEST(BuildersThresholds, BadInputFails) {
    EXPECT_THROW(compute_thresholds(table(2, {1, 3, 2, 0}), 2), core::IndexError);   // class beyond the table
    EXPECT_THROW(compute_thresholds(table(2, {1, -1, 2, 0}), 2), core::IndexError);  // negative class
    EXPECT_THROW(compute_thresholds(table(2, {NAN, 1, 2, 0}), 2), core::IndexError);  // NaN energy
    EXPECT_THROW(compute_thresholds(Table{.rows = 0, .cols = 3, .data = {}}, 2), core::ValueError);
}

TEST(BuildersThresholds, ReseedsTheGenerator) {
    // Moves the global generator off its start, so the match below can only come from
    // compute_thresholds seeding it with 0 and leaving no draw behind.
    core::rng::global().random_sample();
    compute_thresholds(table(2, {1, 0, 2, 1}), 2);
    core::rng::RandomState fresh(0);
    EXPECT_EQ(core::rng::global().next_uint32(), fresh.next_uint32());
}

TEST(BuildersThresholds, ListRecordsOnlyForSmallTables) {
    // Row i has energy i, so no two rows share a group. With alternating labels every neighbouring
    // pair gives a cut, hence one cut fewer than rows.
    auto records = [](std::size_t rows, bool alternate) {
        std::vector<double> cells;
        for (std::size_t i = 0; i < rows; ++i) {
            cells.push_back(static_cast<double>(i));
            cells.push_back(alternate ? static_cast<double>(i % 2) : 0.0);
        }
        testing::RootLog log;
        compute_thresholds(table(2, cells), 2);
        return log.text();
    };
    // Row lists and cut list are limited separately, each to fewer than 20 entries.
    EXPECT_NE(records(19, false).find("Energies: "), std::string::npos);
    EXPECT_NE(records(19, false).find("(Energy, Label): "), std::string::npos);
    EXPECT_EQ(records(20, false).find("Energies: "), std::string::npos);
    EXPECT_NE(records(20, true).find("Thresholds(Energy Cut, Class): "), std::string::npos);  // 19 cuts
    EXPECT_EQ(records(21, true).find("Thresholds(Energy Cut, Class): "), std::string::npos);  // 20 cuts
}

// Energies of a random table, plain and weighted, against numpy's sums.
TEST(BuildersThresholds, EnergiesEqualNumpy) {
    // Floating-point sums depend on the order of addition, so equality to the last bit over twelve
    // cells of mixed sign needs NumPy's order of summing, not merely a close result.
    const std::string script = R"(
import numpy as np
rs = np.random.RandomState(7)
a = rs.standard_normal((50, 13)) * 1e3
w = 1.0 / (np.arange(12) + 2)
print(','.join(repr(float(v)) for v in a.ravel()))
print(','.join(repr(float(v)) for v in np.sum(a[:, :-1], axis=1)))
print(','.join(repr(float(v)) for v in np.sum(w * a[:, :-1], axis=1)))
)";
    std::istringstream lines(testing::python(script));
    // Each call consumes the next line of output, so the calls below must keep the order of the
    // prints: cells, plain sums, weighted sums.
    auto numbers = [&lines] {
        std::string line;
        std::getline(lines, line);
        std::vector<double> out;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) out.push_back(core::py::parse_float(cell));
        return out;
    };
    const Table arr = table(13, numbers());
    EXPECT_EQ(row_energies(arr, std::nullopt), numbers());
    // A null rank means column order, which gives 1/2 down to 1/13 like w in the script.
    EXPECT_EQ(row_energies(arr, rank_weights(core::Value(), 12)), numbers());
}

}  // namespace
}  // namespace quvenor::builders
