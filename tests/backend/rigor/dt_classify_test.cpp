#include <gtest/gtest.h>

#include <sstream>

#include "backend/rigor/dt_classify.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::rigor {
namespace {

// One attribute column holding the energies themselves.
core::csv::Table energies(const std::vector<double>& e) { return {.rows = e.size(), .cols = 1, .data = {e.begin(), e.end()}}; }

TEST(RigorDtClassify, IntervalsLabelsAndDefault) {
    const std::vector<double> cuts = {2.5, 7.0, 9.5};
    const auto rows = energies({1.0, 2.5, 3.0, 7.0, 8.0, 20.0});
    struct Case {
        std::int64_t n_classes;
        std::int64_t start_label;
        std::vector<double> expected;
    } cases[] = {
        // 2.5 equals the lowest cut and lies outside; 7.0 belongs to interval 0; 20.0 to the last one.
        {3, 0, {1, 1, 0, 0, 2, 1}},
        // Two classes alternate from the start label; the default covers the rows at or below 2.5.
        {2, 1, {1, 1, 1, 1, 0, 1}},
        {2, 0, {1, 1, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dt_classify(rows, cuts, c.start_label, 1.0, c.n_classes, std::vector<double>{0, 2, 1}), c.expected)
            << c.n_classes << " classes, start " << c.start_label;
    }
}

TEST(RigorDtClassify, EdgesOfTheTable) {
    // No cuts: every row gets the default label.
    EXPECT_EQ(dt_classify(energies({-1.0, 0.0, 5.0}), {}, 0, 2.0, 3, std::vector<double>{}),
              (std::vector<double>{2.0, 2.0, 2.0}));
    // No rows: no labels.
    EXPECT_TRUE(dt_classify(energies({}), {1.0}, 0, 0.0, 2, std::nullopt).empty());
    // The energy is the plain sum: (1, 2) and (3, 0) always agree.
    const core::csv::Table pairs{.rows = 2, .cols = 2, .data = {1, 2, 3, 0}};
    for (double cut : {2.0, 2.9999, 3.0, 3.5}) {
        const auto labels = dt_classify(pairs, {cut}, 1, 0.0, 2, std::nullopt);
        EXPECT_EQ(labels[0], labels[1]) << cut;
    }
    // More than two classes need a label for every interval.
    EXPECT_THROW(dt_classify(energies({8.0}), {2.5, 7.0}, 0, 0.0, 3, std::nullopt), core::IndexError);
    EXPECT_THROW(dt_classify(energies({8.0}), {2.5, 7.0}, 0, 0.0, 3, std::vector<double>{1}), core::IndexError);
}

// Random integer tables against numpy's float128 sums and searchsorted(side="left") - 1.
TEST(RigorDtClassify, AgreesWithNumpyOnRandomIntegerTables) {
    core::rng::RandomState rng(7);
    for (const std::int64_t n_classes : {2, 4}) {
        const std::size_t rows = 200, cols = 5;
        core::csv::Table table{.rows = rows, .cols = cols, .data = {}};
        for (std::size_t k = 0; k < rows * cols; ++k) table.data.push_back(static_cast<double>(rng.randint(-20, 21)));
        const std::vector<double> cuts = {-30.0, -4.0, 0.0, 3.0, 11.0, 25.0};
        const std::vector<double> labels = {3, 0, 2, 1, 0, 3};
        std::ostringstream cells;
        for (double v : table.data) cells << core::py::float_repr(v) << ",";
        const std::string oracle = testing::python(
            "import numpy as np\n"
            "a = np.array([" + cells.str() + "], dtype=np.float64).reshape(" + std::to_string(rows) + ", " +
            std::to_string(cols) + ")\n"
            "cuts = np.array([-30.0, -4.0, 0.0, 3.0, 11.0, 25.0], dtype=np.float128)\n"
            "labels = np.array([3, 0, 2, 1, 0, 3], dtype=np.float64)\n"
            "e = np.sum(a.astype(np.float128), axis=1)\n"
            "i = np.searchsorted(cuts, e, side='left') - 1\n"
            "out = np.zeros(len(a))\n"
            "inside = i >= 0\n"
            "out[inside] = (i[inside] + 1) % 2 if " + std::to_string(n_classes) + " == 2 else labels[i[inside]]\n"
            "out[~inside] = 9.0\n"
            "print(','.join(repr(float(x)) for x in out))\n");
        std::string ours;
        for (double v : dt_classify(table, cuts, 1, 9.0, n_classes, labels)) {
            if (!ours.empty()) ours += ",";
            ours += core::py::float_repr(v);
        }
        EXPECT_EQ(ours + "\n", oracle) << n_classes << " classes";
    }
}

}  // namespace
}  // namespace quvenor::rigor
