/*
 * Trains and evaluates linear units by error correction: a two-class one with a weight vector and
 * a multiclass one with a weight row per class. Training reshuffles the caller's table in place
 * for each pass, predicts row by row, corrects the weights at once on a miss and hands back the
 * rows missed in the last pass. Shuffles draw from the global random generator, so results depend
 * on what was drawn before. Table rows end with the label, while weights begin with the bias, so
 * attribute j meets weight j + 1.
 */
#include "backend/autosizing/perceptron.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "backend/autosizing/tensor_engine.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "core/stop.hpp"

namespace quvenor::autosizing {
namespace {

// A step factor is exp(-|score| / 1.5): a score of 0 gives 1, and 3 or -3 gives about 0.135. A
// missed row far from the boundary therefore moves the weights less than one close to it.
constexpr double TEMPERATURE = 1.5;

// Follows Python's tuples: one dimension keeps its trailing comma, as in (4,), while several lose
// it, as in (3,4).
std::string shape_text(std::initializer_list<std::size_t> dims) {
    std::string text = "(";
    for (std::size_t dim : dims) text += std::to_string(dim) + ",";
    if (dims.size() > 1) text.pop_back();
    return text + ")";
}

// numpy's refusal of a dot product whose inner dimensions differ.
[[noreturn]] void not_aligned(const std::string& left, std::size_t left_dim, std::size_t left_axis,
                              const std::string& right, std::size_t right_dim) {
    throw core::ValueError("shapes " + left + " and " + right + " not aligned: " + std::to_string(left_dim) +
                           " (dim " + std::to_string(left_axis) + ") != " + std::to_string(right_dim) + " (dim 0)");
}

std::size_t attribute_count(const Table& table) { return table.cols == 0 ? 0 : table.cols - 1; }

// The share of correct rows as Python divides it.
double share(std::size_t correct, std::size_t rows) {
    if (rows == 0) throw core::ZeroDivisionError("float division by zero");
    return static_cast<double>(correct) / static_cast<double>(rows);
}

// The indices refer to the table's present order, so this must run before the next shuffle. Order
// and repeats in the list are kept.
Table rows_of(const Table& table, const std::vector<std::size_t>& rows) {
    Table out{rows.size(), table.cols, {}};
    out.data.reserve(rows.size() * table.cols);
    for (std::size_t r : rows) {
        const double* row = table.data.data() + r * table.cols;
        out.data.insert(out.data.end(), row, row + table.cols);
    }
    return out;
}

// The step factor of a score.
double step(double score) { return std::exp((-1.0 * std::abs(score)) / TEMPERATURE); }

std::string vector_text(const Eigen::VectorXd& v) {
    std::string text = "[";
    for (Eigen::Index i = 0; i < v.size(); ++i) {
        if (i > 0) text += " ";
        core::py::append_float_repr(text, v[i]);
    }
    return text + "]";
}

}  // namespace

void shuffle_rows(Table& table) {
    core::rng::RandomState& rng = core::rng::global();
    double* data = table.data.data();
    const std::size_t cols = table.cols;
    // Runs i from the last row down to 1, so a table of 0 or 1 rows draws nothing. When j equals i
    // the draw is still spent; only the swap is skipped, since swap_ranges needs ranges that do
    // not overlap.
    for (std::size_t i = table.rows; i-- > 1;) {
        const auto j = static_cast<std::size_t>(rng.random_interval(i));
        if (i != j) std::swap_ranges(data + i * cols, data + (i + 1) * cols, data + j * cols);
    }
}

// Rows are compared over every column, label included, so equal attributes with different labels
// both stay. The result is in sorted order, not input order.
Table distinct_rows(const Table& rows) {
    const std::size_t cols = rows.cols;
    const double* data = rows.data.data();
    // NaN sorts last and equals NaN, so the order is strict and weak.
    auto less = [](double a, double b) { return std::isnan(a) ? false : (std::isnan(b) || a < b); };
    auto row_less = [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(data + a * cols, data + (a + 1) * cols, data + b * cols,
                                            data + (b + 1) * cols, less);
    };
    std::vector<std::size_t> order(rows.rows);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), row_less);
    std::vector<std::size_t> kept;
    for (std::size_t r : order) {
        // Equal rows are neighbours after the sort, so comparing with the last kept row is enough.
        if (kept.empty() || row_less(kept.back(), r)) kept.push_back(r);
    }
    return rows_of(rows, kept);
}

// ---- Perceptron ----

Perceptron::Perceptron(std::size_t input_dimensionality) {
    const std::vector<float> drawn = xavier_uniform(1, input_dimensionality + 1);
    weights.resize(static_cast<Eigen::Index>(drawn.size()));
    for (std::size_t i = 0; i < drawn.size(); ++i) weights[static_cast<Eigen::Index>(i)] = drawn[i];
}

bool Perceptron::is_Dead() const { return (weights.array() == 0.0).all(); }

// Does not check the width: x must hold one value fewer than there are weights, which forward and
// validate establish first.
double Perceptron::score(const double* x) const {
    double s = weights[0];
    for (Eigen::Index j = 1; j < weights.size(); ++j) s += weights[j] * x[j - 1];
    return s;
}

bool Perceptron::forward(std::span<const double> x) const {
    const std::size_t d1 = static_cast<std::size_t>(weights.size());
    // The bias counts as an input of constant 1, so a unit of 4 weights given 2 attributes reports
    // shapes (4,) and (3,). Past this check, a score of exactly 0 is class 1 and a NaN score is
    // class 0.
    if (x.size() + 1 != d1) not_aligned(shape_text({d1}), d1, 0, shape_text({x.size() + 1}), x.size() + 1);
    return score(x.data()) >= 0.0;
}

// Example of a correction: weights (-1, 0) and a row with attribute 2 and label 1 score -1, a
// miss. The factor is exp(-1 / 1.5), about 0.513, so the weights become about (-0.487, 1.027) and
// the row now scores about 1.57.
TrainResult Perceptron::train(Table& data_arr, double max_tries, const TrainOptions& options) {
    const std::size_t cols = data_arr.cols;
    const std::size_t d = attribute_count(data_arr);
    core::log::Logger& log = core::log::root();
    double count = 0;
    std::vector<std::size_t> missed;
    Eigen::VectorXd augmented(static_cast<Eigen::Index>(d) + 1);
    augmented[0] = 1.0;
    for (;;) {
        // Each pass begins with a new permutation of the whole table, in place.
        core::stop::check();
        missed.clear();
        shuffle_rows(data_arr);
        for (std::size_t r = 0; r < data_arr.rows; ++r) {
            const double* row = data_arr.data.data() + r * cols;
            const double label = row[d];
            // With a favoured class, rows of the others are neither predicted nor counted.
            if (options.bias_class != -1 && label != static_cast<double>(options.bias_class)) continue;
            const bool p = forward(std::span<const double>(row, d));
            const bool lowered = p && label == 0.0;
            const bool raised = !p && label == 1.0;
            // A missed row moves the weights by its input, towards class 1 or away, shrunk by its score.
            if (lowered || raised) {
                const double s = score(row);
                const double e = step(s);
                for (std::size_t j = 0; j < d; ++j) augmented[static_cast<Eigen::Index>(j) + 1] = row[j];
                const Eigen::VectorXd change = (lowered ? -e : e) * augmented;
                weights = weights + change;
                // The steps are float64, so the first correction widens the unit's type, and its
                // tensors are then written as float64.
                dtype = model::DType::Float64;
                if (options.verbose) log.info("Amount w changed" + vector_text(change));
                missed.push_back(r);
            }
            count += 1;
        }
        // Done after a pass without a miss, or once the rows presented pass the limit.
        if (missed.empty()) return {Table{0, cols, {}}, true};
        // The limit is tested only between passes: with 4 rows and a limit of 10, counts 4 and 8
        // go on and 12 stops. The missed indices still fit the table, as no shuffle has come
        // since.
        if (count > max_tries) return {rows_of(data_arr, missed), false};
    }
}

double Perceptron::validate(const Table& data_arr) const {
    const std::size_t d1 = static_cast<std::size_t>(weights.size());
    const std::size_t d = attribute_count(data_arr);
    if (d + 1 != d1) not_aligned(shape_text({data_arr.rows, d + 1}), d + 1, 1, shape_text({d1}), d1);
    std::size_t correct = 0;
    for (std::size_t r = 0; r < data_arr.rows; ++r) {
        const double* row = data_arr.data.data() + r * data_arr.cols;
        const double prediction = score(row) >= 0.0 ? 1.0 : 0.0;
        if (prediction == row[d]) ++correct;
    }
    return share(correct, data_arr.rows);
}

// ---- MultiPerceptron ----

MultiPerceptron::MultiPerceptron(std::int64_t classes, std::size_t input_dimensionality) : n_classes(classes) {
    const auto rows = static_cast<std::size_t>(classes);
    const std::vector<float> drawn = xavier_uniform(rows, input_dimensionality + 1);
    weights.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(input_dimensionality) + 1);
    for (Eigen::Index i = 0; i < weights.size(); ++i) weights.data()[i] = drawn[static_cast<std::size_t>(i)];
}

// Looks at the mean of each attribute column over the classes and ignores the bias. Rows that
// cancel count as dead: 0.5 and -0.5 in one column average to 0.
bool MultiPerceptron::is_Dead() const {
    const Eigen::Index c = weights.rows();
    for (Eigen::Index j = 1; j < weights.cols(); ++j) {
        double sum = 0.0;
        for (Eigen::Index i = 0; i < c; ++i) sum += weights(i, j);
        double mean = sum / static_cast<double>(c);
        if (dtype == model::DType::Float32) mean = static_cast<float>(mean);
        if (mean != 0.0) return false;
    }
    return true;
}

// The test for i == 0 matters when the scores are all negative: for (-2, -1) it makes -2 the first
// best, so class 1 wins, where the initial 0.0 would never be beaten. Callers check the width.
std::int64_t MultiPerceptron::predict(const double* x) const {
    std::int64_t best = 0;
    double best_score = 0.0;
    for (Eigen::Index i = 0; i < weights.rows(); ++i) {
        const double* w = weights.data() + i * weights.cols();
        double s = w[0];
        for (Eigen::Index j = 1; j < weights.cols(); ++j) s += w[j] * x[j - 1];
        if (std::isnan(s)) return i;  // numpy's argmax stops at the first NaN
        // The first of equal largest scores wins.
        if (i == 0 || s > best_score) {
            best = i;
            best_score = s;
        }
    }
    return best;
}

std::int64_t MultiPerceptron::forward(std::span<const double> x) const {
    const auto d1 = static_cast<std::size_t>(weights.cols());
    if (x.size() + 1 != d1) {
        not_aligned(shape_text({static_cast<std::size_t>(weights.rows()), d1}), d1, 1, shape_text({x.size() + 1}),
                    x.size() + 1);
    }
    return predict(x.data());
}

// The arithmetic of a step is done in float64, and a float32 unit is rounded back on each store.
// Unlike the two-class unit, a correction leaves dtype as it was.
void MultiPerceptron::store_row(Eigen::Index row, const Eigen::RowVectorXd& values) {
    if (dtype == model::DType::Float32) {
        for (Eigen::Index j = 0; j < values.size(); ++j) weights(row, j) = static_cast<float>(values[j]);
    } else {
        weights.row(row) = values;
    }
}

// Lowers the predicted class's row and raises the label's row, leaving the others alone. With
// scores (3, 0), prediction 0 and label 1, row 0 loses about 0.135 times the input and row 1 gains
// the full input. With a favoured class, rows of other labels change nothing.
void MultiPerceptron::update(std::span<const double> input, std::int64_t prediction, double label,
                             std::int64_t bias_class) {
    const auto d1 = static_cast<std::size_t>(weights.cols());
    if (input.size() + 1 != d1) {
        not_aligned(shape_text({static_cast<std::size_t>(weights.rows()), d1}), d1, 1,
                    shape_text({input.size() + 1}), input.size() + 1);
    }
    Eigen::RowVectorXd augmented(static_cast<Eigen::Index>(d1));
    augmented[0] = 1.0;
    for (std::size_t j = 0; j < input.size(); ++j) augmented[static_cast<Eigen::Index>(j) + 1] = input[j];
    // Every class's score before any row changes; each changed row steps by its own score.
    const Eigen::VectorXd scores = weights * augmented.transpose();
    if (bias_class != -1 && label != static_cast<double>(bias_class)) return;
    for (Eigen::Index i = 0; i < weights.rows(); ++i) {
        const double e = step(scores[i]);
        if (i == prediction) store_row(i, weights.row(i) - e * augmented);
        if (static_cast<double>(i) == label) store_row(i, weights.row(i) + e * augmented);
    }
}

// Accuracy is measured over the whole table after each pass, with the weights that pass left
// behind. An empty table therefore raises ZeroDivisionError here, whereas the two-class unit
// reports it as learned.
TrainResult MultiPerceptron::train(Table& data_arr, double max_tries, const TrainOptions& options) {
    const std::size_t cols = data_arr.cols;
    const std::size_t d = attribute_count(data_arr);
    double count = 0;
    double best_accuracy = 0;
    std::vector<std::size_t> missed;
    for (;;) {
        // Each pass begins with a new permutation; every missed row updates the weights.
        core::stop::check();
        missed.clear();
        shuffle_rows(data_arr);
        for (std::size_t r = 0; r < data_arr.rows; ++r) {
            const double* row = data_arr.data.data() + r * cols;
            const std::span<const double> x(row, d);
            const std::int64_t p = forward(x);
            if (static_cast<double>(p) != row[d]) {
                update(x, p, row[d], options.bias_class);
                // Recorded even when bias_class made update leave the weights alone, so such a row
                // still keeps the pass from counting as learned.
                missed.push_back(r);
            }
            count += 1;
        }
        // Done after a pass without a miss, one that does not raise the best accuracy, or past the limit.
        const double new_accuracy = validate(data_arr);
        if (missed.empty()) return {Table{0, cols, {}}, true};
        Table unlearned = distinct_rows(rows_of(data_arr, missed));
        // Accuracies of 0.6, 0.7 and 0.7 end the training after the third pass, and the weights of
        // that last pass stay. As the best starts at 0, a first pass that leaves no row right also
        // ends it.
        if (new_accuracy <= best_accuracy) return {std::move(unlearned), false};
        best_accuracy = new_accuracy;
        if (count > max_tries) return {std::move(unlearned), false};
    }
}

// The width is checked once for the whole table, which lets the loop call predict directly.
double MultiPerceptron::validate(const Table& data_arr) const {
    const auto d1 = static_cast<std::size_t>(weights.cols());
    const std::size_t d = attribute_count(data_arr);
    if (d + 1 != d1) {
        not_aligned(shape_text({data_arr.rows, d + 1}), d + 1, 1,
                    shape_text({d1, static_cast<std::size_t>(weights.rows())}), d1);
    }
    std::size_t correct = 0;
    for (std::size_t r = 0; r < data_arr.rows; ++r) {
        const double* row = data_arr.data.data() + r * data_arr.cols;
        if (static_cast<double>(predict(row)) == row[d]) ++correct;
    }
    return share(correct, data_arr.rows);
}

}  // namespace quvenor::autosizing
