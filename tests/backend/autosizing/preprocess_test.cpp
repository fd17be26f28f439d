/*
 * Checks how tables are prepared before the growth: columns with large values are replaced by
 * codes, wide tables may be projected on principal axes, and classes can be balanced. Settings of
 * these steps are kept in an OKTModel, which the tests reload from disk to see that they were
 * saved. Projections and random draws are compared with scikit-learn and numpy, run through
 * testing::python on the same rows. The draws come from a global generator, so a test must seed it
 * right before the call it compares.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/autosizing/preprocess.hpp"
#include "backend/autosizing/unit_fixtures.hpp"
#include "backend/model/root_log.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "support/python_oracle.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::autosizing {
namespace {

using namespace fixtures;

// Moves on by one character after a hit, so overlapping occurrences count too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

std::string csv_text(const Table& t) {
    std::string text;
    core::csv::append_table(text, t);
    return text;
}

Table from_python(const std::string& script) { return core::csv::parse_table(testing::python(script)); }

// A code is the position of the value among the column's distinct values in ascending order, and
// equal values share one: 100, 65536 and 70000 become 0, 1 and 2, however far apart they are.
TEST(AutosizingPreprocess, ColumnCodesAreDenseRanks) {
    struct Case {
        std::vector<double> column;
        std::string codes, mapping;
    } cases[] = {
        {{70000, 100, 65536, 100}, "2.0 0.0 1.0 0.0", "{100.0: 0, 65536.0: 1, 70000.0: 2}"},
        {{-3, 0.0, -0.0, 5}, "0.0 1.0 1.0 2.0", "{-3.0: 0, 0.0: 1, 5.0: 2}"},  // 0.0 and -0.0 are one value
        {{7e5, 7e5}, "0.0 0.0", "{700000.0: 0}"},
    };
    for (const Case& c : cases) {
        const ColumnCodes coded = columnnorm(c.column);
        EXPECT_EQ(reprs(coded.codes.data(), coded.codes.size()), c.codes);
        EXPECT_EQ(core::py::repr(coded.mapping), c.mapping);
    }
    // NaN has no place in an ordering, so the column is refused instead of getting an arbitrary
    // code.
    EXPECT_THROW(columnnorm(std::vector<double>{1, NAN}), core::ValueError);
}

// One value of 65536 or more makes the whole column coded, small values included: 65536 and -4
// become 1 and 0. A largest value of 65535.99 leaves the column as it is.
TEST(AutosizingPreprocess, NormalizeCodesEveryColumnReaching65536AndSavesTheState) {
    struct Case {
        Table table;
        std::string coded, columns;
    } cases[] = {
        {table(3, {1, 2, 0, 3, 65535.99, 1}), "1.0 2.0 0.0 3.0 65535.99 1.0", "[]"},
        {table(3, {65536, 2, 0, -4, 9, 1}), "1.0 2.0 0.0 0.0 9.0 1.0", "[0]"},
        {table(2, {1, 70000, 2, 65536, 3, 70000}), "1.0 1.0 2.0 0.0 3.0 1.0", "[1]"},  // the class column too
        {table(2, {1e6, 0, 1e6, 0}), "0.0 0.0 0.0 0.0", "[0]"},
    };
    for (Case& c : cases) {
        testing::TempDir dir;
        model::OKTModel okt(dir.file("model.okt"));
        normalize(c.table, okt);
        EXPECT_EQ(table_text(c.table), c.coded);
        EXPECT_EQ(core::py::repr(okt.list_of_cols_to_normalize), c.columns);
        // A second object reads the file, which shows that normalize itself saved the state and
        // did not only change the one in memory.
        model::OKTModel saved(dir.file("model.okt"));
        saved.load();
        EXPECT_EQ(core::py::repr(saved.list_of_cols_to_normalize), c.columns);
        EXPECT_EQ(core::py::repr(saved.mappings), core::py::repr(okt.mappings));
    }
}

TEST(AutosizingPreprocess, SmallTablesAreCodedNotProjected) {
    testing::TempDir dir;
    model::OKTModel okt(dir.file("model.okt"));
    testing::RootLog log;
    // Labels 0, 1 and 3 of three classes come back as 0, 1 and 2; the validation table keeps its
    // labels, and its values new to the training column take the code of the largest training
    // value below them.
    const Preprocessed p = preprocess(table(3, {100, 1, 0, 65536, 2, 1, 70000, 3, 3, 100, 4, 0}),
                                      table(3, {80000, 1, 3, 90000, 2, 1, 100, 2, 0}), okt, 3);
    EXPECT_EQ(table_text(p.train_tensor), "0.0 1.0 0.0 1.0 2.0 1.0 2.0 3.0 2.0 0.0 4.0 0.0");
    // In the validation table 80000 and 90000 both get code 2, that of 70000, and 100 gets 0; the
    // label 3 stays although training renumbered it to 2.
    EXPECT_EQ(table_text(p.val_tensor), "2.0 1.0 3.0 2.0 2.0 1.0 0.0 2.0 0.0");
    EXPECT_FALSE(p.do_pca);
    // The result refers to the caller's state object instead of holding a copy, so that object
    // must outlive it.
    EXPECT_EQ(&p.okt, &okt);
    EXPECT_EQ(core::py::repr(okt.mappings), "[{100.0: 0, 65536.0: 1, 70000.0: 2}]");
    EXPECT_EQ(core::py::repr(okt.pcatrue), "False");
    EXPECT_GE(p.preprocess_time_elapsed, 0.0);
    EXPECT_EQ(log.text(), "INFO:root:Remapping labels inside multiclasscapreq_np_fast.\n"
                          "INFO:root:Getting naive capacity.\n"
                          "INFO:root:Counting collisions.\n"
                          "INFO:root:Saving OKTState with filename: " + dir.file("model.okt") + "\n"
                          "INFO:root:Dimensionality after Automatic Preprocessing: 2\n");
    // The state file holds the codes of the training values as well.
    model::OKTModel saved(dir.file("model.okt"));
    saved.load();
    EXPECT_EQ(core::py::repr(saved.mappings), "[{100.0: 0, 65536.0: 1, 70000.0: 2}]");
}

// Twelve attributes that depend on only two random columns, ten of them mixtures with slight
// noise, followed by a label from the sign of the first column. A few principal axes therefore
// carry nearly all the variation, which makes a projection worthwhile.
const char* const CORRELATED_TABLE = R"(
import numpy as np
rs = np.random.RandomState(2)
z = rs.randn(300, 2)
x = np.c_[z, z @ rs.randn(2, 10) + 0.05 * rs.randn(300, 10)]
t = np.c_[x, (z[:, 0] > 0).astype(float)]
print("\n".join(",".join(repr(float(v)) for v in row) for row in t))
)";

TEST(AutosizingPreprocess, TheProjectionOfLowestRiskIsChosenAndRecorded) {
    const Table train = from_python(CORRELATED_TABLE);
    // The first three training rows serve as validation, so the Python script can rebuild the
    // expected projection from the training table alone.
    const Table val = table(13, std::vector<double>(train.data.begin(), train.data.begin() + 3 * 13));
    testing::TempDir dir;
    model::OKTModel okt(dir.file("model.okt"));
    testing::RootLog log;
    const Preprocessed p = preprocess(train, val, okt, 2);
    ASSERT_TRUE(p.do_pca);
    // Candidates run from m up to the bound c - 3 = 10 (or 10 m, or the row count).
    const std::int64_t candidates = std::max<std::int64_t>(0, std::min<std::int64_t>({10 * p.m, 10, 300}) - p.m);
    // One capacity measurement is for the table without projection, the others for one candidate
    // dimension each.
    EXPECT_EQ(count(log.text(), "INFO:root:Getting naive capacity.\n"), static_cast<std::size_t>(1 + candidates));
    const std::int64_t k = okt.n_components.as_int();
    EXPECT_EQ(p.train_tensor.cols, static_cast<std::size_t>(k) + 1);
    EXPECT_EQ(p.val_tensor.cols, static_cast<std::size_t>(k) + 1);
    // Only the attributes are projected; the label, column 12 before, moves unchanged to column k.
    for (std::size_t r = 0; r < p.train_tensor.rows; ++r) EXPECT_EQ(p.train_tensor.at(r, k), train.at(r, 12));
    EXPECT_NE(log.text().find("INFO:root:Adding PCA with " + std::to_string(k) + " components to oktstate " +
                              dir.file("model.okt") + "\nINFO:root:Dimensionality after Automatic Preprocessing: " +
                              std::to_string(k) + "\n"),
              std::string::npos);
    EXPECT_EQ(core::py::repr(okt.pcatrue), "True");
    // The projection as scikit-learn's exact solver fits it on the same rows.
    const std::string verdict = testing::python(R"(
import sys, json, numpy as np
from sklearn.decomposition import PCA
lines = sys.stdin.read().split("\n===\n")
train = np.loadtxt(lines[0].splitlines(), delimiter=",")
ours_train = np.loadtxt(lines[1].splitlines(), delimiter=",")
ours_val = np.loadtxt(lines[2].splitlines(), delimiter=",", ndmin=2)
state = json.loads(lines[3])
k = ours_train.shape[1] - 1
pca = PCA(n_components=k, svd_solver="full").fit(train[:, :-1])
def close(a, b):
    return np.allclose(np.asarray(a), b, rtol=1e-9, atol=1e-9 * np.abs(b).max())
print(close(state["mean"], pca.mean_), close(state["components"], pca.components_),
      close(state["explained_variance"], pca.explained_variance_),
      close(ours_train[:, :-1], pca.transform(train[:, :-1])), close(ours_val[:, :-1], pca.transform(train[:3, :-1])))
)", csv_text(train) + "\n===\n" + csv_text(p.train_tensor) + "\n===\n" + csv_text(p.val_tensor) + "\n===\n" +
        core::json::dumps(core::Value::dict({{"mean", model::NdArray::from_value(okt.pca_mean).tolist()},
                                              {"components", model::NdArray::from_value(okt.components).tolist()},
                                              {"explained_variance",
                                               model::NdArray::from_value(okt.explained_variance).tolist()}})));
    // The flags stand for mean, components, explained variance, and the training and validation
    // projections. Components are compared with their signs, so an axis pointing the opposite way
    // fails. The tolerance scales with the largest entry, so that values near zero are not held to
    // a relative error of their own.
    EXPECT_EQ(verdict, "True True True True True\n");
}

TEST(AutosizingPreprocess, PrincipalAxesAgreeWithScikitLearnsFullSolver) {
    const Table train = from_python(R"(
import numpy as np
rs = np.random.RandomState(11)
x = rs.randn(50, 6) * [5, 3, 2, 1, 0.5, 0.1] + [100, -7, 0, 3, 1e3, 2]
print("\n".join(",".join(repr(float(v)) for v in row) + ",1.0" for row in x))
)");
    // A single fit serves all three sizes below; 6 keeps every attribute. The columns have clearly
    // different spreads, which fixes the order of the axes, and offsets up to 1000 that make a
    // missing centering show.
    const PrincipalAxes axes(train);
    std::string ours;
    for (std::size_t k : {1u, 3u, 6u}) {
        const model::PCA pca = axes.projection(k);
        ours += core::json::dumps(core::Value::list({pca.mean_.tolist(), pca.components_.tolist(),
                                                     pca.explained_variance_.tolist()})) +
                "\n" + csv_text(axes.project(train, k)) + "===\n";
    }
    // Three sizes with four comparisons each make the 12 results. Their number is printed as well,
    // because all() of an empty list would also be True.
    const std::string verdict = testing::python(R"(
import sys, json, numpy as np
from sklearn.decomposition import PCA
train_text, rest = sys.stdin.read().split("\n#\n")
train = np.loadtxt(train_text.splitlines(), delimiter=",")[:, :-1]
results = []
for k, block in zip([1, 3, 6], rest.split("===\n")):
    first, table = block.split("\n", 1)
    mean, components, variance = json.loads(first)
    projected = np.loadtxt(table.splitlines(), delimiter=",", ndmin=2)[:, :-1]
    pca = PCA(n_components=k, svd_solver="full").fit(train)
    for a, b in [(mean, pca.mean_), (components, pca.components_), (variance, pca.explained_variance_),
                 (projected, pca.transform(train))]:
        results.append(bool(np.allclose(np.asarray(a), b, rtol=1e-9, atol=1e-9 * np.abs(b).max())))
print(all(results), len(results))
)", csv_text(train) + "\n#\n" + ours);
    EXPECT_EQ(verdict, "True 12\n");
    // The axes were fitted on six attributes, so a table with two is refused.
    EXPECT_THROW(axes.project(table(3, {1, 2, 0}), 1), core::ValueError);
}

// Every class is cut to the smallest, here 3 rows, which leaves 9; the row labelled 5 is dropped.
// Class 0 already has 3 rows and draws nothing, classes 1 and 2 draw permutations of 6 and 5, and
// a last one mixes the result. The first column holds the row number, so the output shows which
// rows were picked.
TEST(AutosizingPreprocess, BalanceDrawsWhatNumpyDraws) {
    Table arr{0, 2, {}};
    const int labels[] = {1, 0, 2, 1, 1, 0, 2, 2, 1, 1, 2, 0, 1, 5, 2};  // 3, 6 and 5 rows; 5 is no class
    for (int i = 0; i < 15; ++i) arr.data.insert(arr.data.end(), {static_cast<double>(i), static_cast<double>(labels[i])});
    arr.rows = 15;
    core::rng::seed(4);
    const Table out = balance(arr, 3);
    EXPECT_EQ(table_text(out) + "\n", testing::python(R"(
import numpy as np
labels = [1, 0, 2, 1, 1, 0, 2, 2, 1, 1, 2, 0, 1, 5, 2]
arr = np.c_[np.arange(15.0), labels]
np.random.seed(4)
rows = [np.where(arr[:, -1] == i)[0] for i in range(3)]
least = min(len(r) for r in rows)
blocks = [arr[r] if len(r) == least else arr[r][np.random.permutation(len(r))][:least] for r in rows]
out = np.random.permutation(np.concatenate(blocks))
print(" ".join(repr(float(v)) for v in out.flatten()))
)"));
}

TEST(AutosizingPreprocess, BalanceEdgeCases) {
    // Equal classes and a single class: the table as it came, and no draw.
    for (const auto& [t, classes] : {std::pair{table(2, {1, 0, 2, 1, 3, 1, 4, 0, 5, 7}), 2}, {table(2, {1, 0, 2, 0}), 1}}) {
        core::rng::seed(0);
        // An already balanced table comes back whole, including its row labelled 7, which the
        // cutting path would have dropped.
        EXPECT_EQ(table_text(balance(t, classes)), table_text(t));
        // The next number equals the first of a fresh generator with the same seed only if balance
        // drew nothing.
        EXPECT_EQ(core::rng::global().next_uint32(), core::rng::RandomState(0).next_uint32());
    }
    // A class without rows: nothing of any class is kept.
    const Table none = balance(table(2, {1, 0, 2, 0, 3, 2}), 3);
    // Class 1 has no rows, so the smallest count is 0 and every class is cut to nothing, while the
    // column count stays.
    EXPECT_EQ(none.rows, 0u);
    EXPECT_EQ(none.cols, 2u);
    // Classes of 4, 4 and 9 rows: only the third draws before the final shuffle.
    Table three{0, 2, {}};
    for (int i = 0; i < 17; ++i) three.data.insert(three.data.end(), {static_cast<double>(i), i < 4 ? 0.0 : i < 8 ? 1.0 : 2.0});
    three.rows = 17;
    core::rng::seed(9);
    const Table kept = balance(three, 3);
    // Repeats the draws in the order balance must make them: 9 for the large class, then 12 for
    // the three blocks of 4. An extra or reordered draw would change the final order.
    core::rng::RandomState replay(9);
    const std::vector<std::int64_t> third = replay.permutation(9);
    const std::vector<std::int64_t> order = replay.permutation(12);
    std::vector<double> blocks = {0, 1, 2, 3, 4, 5, 6, 7};
    // The permutation counts within the class, whose rows start at 8, so a drawn 5 means row 13.
    for (int i = 0; i < 4; ++i) blocks.push_back(8.0 + static_cast<double>(third[static_cast<std::size_t>(i)]));
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(kept.at(i, 0), blocks[static_cast<std::size_t>(order[i])]);
}

}  // namespace
}  // namespace quvenor::autosizing
