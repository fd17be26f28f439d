/*
 * Prepares the tables of a network build and evens out class sizes. Preparation measures the
 * training table's capacity, rank-codes large-valued columns, codes the validation table with the
 * same mappings, then tries principal-component projections of the coded training rows. The codes
 * and any chosen projection go into the model state passed by reference, and the codes have to be
 * there before the validation table can be coded. Balancing stands apart from that path and draws
 * from the process-wide random generator, so its result depends on earlier draws.
 */
#include "backend/autosizing/preprocess.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>

#include <Eigen/SVD>

#include "backend/capacity/engine.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/rng.hpp"

namespace quvenor::autosizing {
namespace {

std::vector<double> column_of(const Table& table, std::size_t c) {
    std::vector<double> column(table.rows);
    for (std::size_t r = 0; r < table.rows; ++r) column[r] = table.data[r * table.cols + c];
    return column;
}

// numpy's max of a column: NaN as soon as one value is NaN.
double column_max(const Table& table, std::size_t c) {
    if (table.rows == 0) throw core::ValueError("zero-size array to reduction operation maximum which has no identity");
    double largest = table.data[c];
    for (std::size_t r = 0; r < table.rows; ++r) {
        const double x = table.data[r * table.cols + c];
        if (std::isnan(x)) return x;
        largest = std::max(largest, x);
    }
    return largest;
}

// The flat copy keeps the element order, so it relies on model::Matrix storing its values row by
// row as Table does; table_of relies on the same in the other direction.
model::Matrix matrix_of(const Table& table) {
    model::Matrix m(static_cast<Eigen::Index>(table.rows), static_cast<Eigen::Index>(table.cols));
    std::copy(table.data.begin(), table.data.end(), m.data());
    return m;
}

Table table_of(const model::Matrix& m) {
    return Table{static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols()),
                 core::LargeVector<double>(m.data(), m.data() + m.size())};
}

std::vector<double> values_of(const Eigen::Ref<const Eigen::RowVectorXd>& v) {
    return std::vector<double>(v.data(), v.data() + v.size());
}

}  // namespace

ColumnCodes columnnorm(std::span<const double> column) {
    std::vector<double> distinct(column.begin(), column.end());
    // NaN is refused before the sort because it breaks the ordering that std::sort and lower_bound
    // depend on. A NaN does not reach this point from normalize, which skips such columns.
    if (std::any_of(distinct.begin(), distinct.end(), [](double x) { return std::isnan(x); })) {
        throw core::ValueError("a column holding NaN has no rank codes");
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    ColumnCodes out{{}, core::Value::dict()};
    core::Dict& mapping = out.mapping.as_dict();
    mapping.reserve(distinct.size());
    for (std::size_t i = 0; i < distinct.size(); ++i) mapping.set(distinct[i], static_cast<std::int64_t>(i));
    out.codes.reserve(column.size());
    for (double x : column) {
        // The code is the value's position among the sorted distinct values, the same index the
        // mapping holds: 70000, 5, 70000 gives codes 1, 0, 1.
        out.codes.push_back(static_cast<double>(std::lower_bound(distinct.begin(), distinct.end(), x) - distinct.begin()));
    }
    return out;
}

void normalize(Table& data_arr, model::OKTModel& oktstate) {
    core::Value columns = core::Value::list();
    core::Value mappings = core::Value::list();
    for (std::size_t c = 0; c < data_arr.cols; ++c) {
        // The negated >= also skips a column whose maximum is NaN; a plain < test would pass it on
        // to columnnorm, which throws.
        if (!(column_max(data_arr, c) >= RANK_THRESHOLD)) continue;
        ColumnCodes coded = columnnorm(column_of(data_arr, c));
        for (std::size_t r = 0; r < data_arr.rows; ++r) data_arr.data[r * data_arr.cols + c] = coded.codes[r];
        mappings.append(std::move(coded.mapping));
        columns.append(static_cast<std::int64_t>(c));
    }
    // The state is recorded and saved even when no column qualified; both lists are then empty.
    // Otherwise entry i of one belongs to entry i of the other.
    oktstate.NormalizedColumns(std::move(columns), std::move(mappings));
    oktstate.save();
}

PrincipalAxes::PrincipalAxes(const Table& arr) {
    const std::size_t n = arr.rows;
    const std::size_t d = arr.cols == 0 ? 0 : arr.cols - 1;
    std::vector<double> attributes(n * d);
    for (std::size_t r = 0; r < n; ++r) {
        std::copy_n(arr.data.data() + r * arr.cols, d, attributes.data() + r * d);
    }
    const std::vector<double> sums = core::numeric::column_sums(attributes.data(), n, d);
    mean_.resize(static_cast<Eigen::Index>(d));
    for (std::size_t j = 0; j < d; ++j) mean_[static_cast<Eigen::Index>(j)] = sums[j] / static_cast<double>(n);
    Eigen::MatrixXd centred =
        Eigen::Map<const RowMatrix>(attributes.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(d));
    centred.rowwise() -= mean_;
    // Thin factors yield min(n, d) axes, which bounds the k that projection and project can take.
    // Eigen sorts singular values in decreasing order, so the top rows are the axes of largest
    // variance.
    Eigen::BDCSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::MatrixXd& u = svd.matrixU();
    components_ = svd.matrixV().transpose();
    for (Eigen::Index j = 0; j < u.cols(); ++j) {
        Eigen::Index largest = 0;
        u.col(j).cwiseAbs().maxCoeff(&largest);
        // An axis and its negation fit equally well, so U settles the sign: if the entry of
        // largest magnitude is -0.8, the axis is flipped. U needs no flip because only components_
        // is kept.
        if (u(largest, j) < 0) components_.row(j) *= -1.0;
    }
    explained_variance_ = svd.singularValues().array().square() / (static_cast<double>(n) - 1.0);
}

model::PCA PrincipalAxes::projection(std::size_t k) const {
    const auto d = static_cast<std::size_t>(mean_.size());
    const auto rows = static_cast<Eigen::Index>(k);
    // components_ is column-major, so the top rows are copied into a RowMatrix, whose buffer lists
    // axis after axis as the {k, d} shape expects.
    const RowMatrix top = components_.topRows(rows);
    return model::PCA{model::NdArray(model::DType::Float64, {d}, values_of(mean_)),
                      model::NdArray(model::DType::Float64, {k, d}, std::vector<double>(top.data(), top.data() + top.size())),
                      static_cast<std::int64_t>(k), false,
                      model::NdArray(model::DType::Float64, {k},
                                     values_of(explained_variance_.head(rows).transpose()))};
}

Table PrincipalAxes::project(const Table& arr, std::size_t k) const {
    const auto d = static_cast<std::size_t>(mean_.size());
    const std::size_t features = arr.cols == 0 ? 0 : arr.cols - 1;
    if (features != d) {
        throw core::ValueError("X has " + std::to_string(features) + " features, but PCA is expecting " +
                               std::to_string(d) + " features as input.");
    }
    const auto rows = static_cast<Eigen::Index>(arr.rows);
    const Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>> x(arr.data.data(), rows, static_cast<Eigen::Index>(d),
                                                                  Eigen::OuterStride<>(static_cast<Eigen::Index>(arr.cols)));
    Table out{arr.rows, k + 1, core::LargeVector<double>(arr.rows * (k + 1))};
    // Each output row is k + 1 wide and the map covers its first k values, leaving the last slot
    // for the class value written below.
    Eigen::Map<RowMatrix, 0, Eigen::OuterStride<>> scores(out.data.data(), rows, static_cast<Eigen::Index>(k),
                                                          Eigen::OuterStride<>(static_cast<Eigen::Index>(k + 1)));
    scores.noalias() = (x.rowwise() - mean_) * components_.topRows(static_cast<Eigen::Index>(k)).transpose();
    for (std::size_t r = 0; r < arr.rows; ++r) out.data[r * (k + 1) + k] = arr.data[r * arr.cols + d];
    return out;
}

Preprocessed preprocess(Table train_tensor, Table val_tensor, model::OKTModel& okt, std::int64_t n_classes) {
    const int classes = static_cast<int>(n_classes);
    const auto c = static_cast<std::int64_t>(train_tensor.cols);
    const auto n = static_cast<std::int64_t>(train_tensor.rows);
    // The training table measured as passed in; the measurement renumbers its classes in place.
    const capacity::CapacityResult r0 = capacity::multiclasscapreq_np_fast(train_tensor, classes);
    if (c - 1 == 0) throw core::ZeroDivisionError("float division by zero");
    // Capacity bits per attribute (m); more attributes than m and over 10 rows search a projection.
    const auto m = static_cast<std::int64_t>(static_cast<double>(r0.capacity) / static_cast<double>(c - 1));
    // For example, 50 bits over 20 attributes give 2.5, truncated to m = 2; since 20 > 2, a table
    // of 11 or more rows is searched.
    const bool search = c - 1 > m && n > 10;

    const double start = core::epoch_seconds();
    bool do_pca = false;
    std::int64_t chosen_count = c - 1;
    std::optional<Table> chosen_table;

    // Rank codes for the training table, then the validation table coded with the same mappings.
    normalize(train_tensor, okt);
    model::Matrix val = matrix_of(val_tensor);
    val_tensor = table_of(okt.Normalize(val));

    std::optional<PrincipalAxes> axes;
    if (search) {
        // Projections of m to 10*m - 1 components, each measured; only a strictly lower risk wins.
        double best_risk = r0.risk_NN;
        for (std::int64_t k = m; k < 10 * m; ++k) {
            // These limits keep k within the min(n, c - 1) axes available. With c = 21, m = 2 and
            // enough rows, k runs from 2 to 17, as 18 reaches c - 3. With m = 0 the loop body does
            // not run at all.
            if (k >= c - 3 || k >= n) break;
            // Fitted once, at the first k within the limits; later candidates take more rows of
            // the same decomposition. The fit sees the coded table, whereas r0 was measured before
            // the coding.
            if (!axes) axes.emplace(train_tensor);
            Table candidate = axes->project(train_tensor, static_cast<std::size_t>(k));
            const capacity::CapacityResult r = capacity::multiclasscapreq_np_fast(candidate, classes);
            if (r.risk_NN < best_risk) {
                best_risk = r.risk_NN;
                do_pca = true;
                chosen_table = std::move(candidate);
                chosen_count = k;
            }
        }
    }
    // The chosen projection applied to the validation rows and recorded in the state (unsaved).
    if (do_pca) {
        // axes and chosen_table both hold a value whenever do_pca is true. The validation rows are
        // centred on the training means, so both tables share the same coordinates.
        const auto k = static_cast<std::size_t>(chosen_count);
        train_tensor = std::move(*chosen_table);
        val_tensor = axes->project(val_tensor, k);
        okt.addPCA(axes->projection(k));
    }
    const double elapsed = core::epoch_seconds() - start;
    core::log::root().info("Dimensionality after Automatic Preprocessing: " + std::to_string(chosen_count));
    // The result refers to the caller's okt instead of owning it, so the model has to outlive the
    // result.
    return Preprocessed{std::move(train_tensor), std::move(val_tensor), okt, elapsed, m, do_pca};
}

Table balance(Table arr, std::int64_t n_classes) {
    const std::size_t cols = arr.cols;
    // Row indices of each class 0 to n_classes - 1; any other class value belongs to none.
    std::vector<std::vector<std::size_t>> members(static_cast<std::size_t>(std::max<std::int64_t>(n_classes, 0)));
    for (std::size_t r = 0; r < arr.rows; ++r) {
        const double label = arr.data[r * cols + cols - 1];
        // The range test comes before the cast because converting a NaN or an oversized double to
        // an index is undefined; the trunc test turns away labels such as 1.5.
        if (label >= 0.0 && label < static_cast<double>(members.size()) && label == std::trunc(label)) {
            members[static_cast<std::size_t>(label)].push_back(r);
        }
    }
    if (members.empty()) throw core::ValueError("min() arg is an empty sequence");
    auto by_size = [](const auto& a, const auto& b) { return a.size() < b.size(); };
    // A class without rows still has an entry here, so it sets the minority count to 0 and, if
    // another class has rows, the balanced table is empty.
    const std::size_t minority = std::min_element(members.begin(), members.end(), by_size)->size();
    const std::size_t majority = std::max_element(members.begin(), members.end(), by_size)->size();
    // Classes of equal size: the table as it is, with no random draw.
    if (majority <= minority) return arr;

    core::rng::RandomState& rng = core::rng::global();
    Table kept{0, cols, {}};
    kept.data.reserve(minority * members.size() * cols);
    // Each class cut down to the minority count; a class of that count keeps its rows undrawn.
    for (const std::vector<std::size_t>& rows : members) {
        std::vector<std::size_t> picked = rows;
        if (rows.size() != minority) {
            // The whole class is permuted although only the first minority entries are used, so
            // the draw depends on the class size. Sizes 3, 5 and 3 permute only the middle class
            // and keep 9 rows.
            const std::vector<std::int64_t> order = rng.permutation(rows.size());
            for (std::size_t i = 0; i < order.size(); ++i) picked[i] = rows[static_cast<std::size_t>(order[i])];
        }
        for (std::size_t i = 0; i < minority; ++i) {
            const double* row = arr.data.data() + picked[i] * cols;
            kept.data.insert(kept.data.end(), row, row + cols);
        }
        kept.rows += minority;
    }
    // The kept blocks, in class order, shuffled by one more permutation.
    const std::vector<std::int64_t> order = rng.permutation(kept.rows);
    Table out{kept.rows, cols, core::LargeVector<double>(kept.data.size())};
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::copy_n(kept.data.data() + static_cast<std::size_t>(order[i]) * cols, cols, out.data.data() + i * cols);
    }
    return out;
}

std::int64_t count_classes(const Table& arr) {
    std::set<double> classes;
    for (std::size_t r = 0; r < arr.rows; ++r) {
        const double label = arr.data[r * arr.cols + arr.cols - 1];
        if (std::isnan(label)) throw core::ValueError("cannot convert float NaN to integer");
        if (std::isinf(label)) throw core::OverflowError("cannot convert float infinity to integer");
        // Labels 1.2 and 1.9 both count as class 1. Truncating -0.5 gives -0.0, which adding 0.0
        // turns into 0.0, so it counts as class 0.
        classes.insert(std::trunc(label) + 0.0);
    }
    return static_cast<std::int64_t>(classes.size());
}

}  // namespace quvenor::autosizing
