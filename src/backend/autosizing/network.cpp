/*
 * Predicts with the two-class and multiclass networks, measures their accuracy, counts the
 * capacity with one more unit and lays the units out as Linear and ReLU layers for saving. A row
 * goes to the hidden units in list order, and their outputs, in that order, feed the output unit;
 * without an output unit the first hidden unit answers alone. Weights keep the bias at index 0, or
 * in column 0 of a matrix, so building a layer means splitting it off.
 */
#include "backend/autosizing/network.hpp"

#include <string>
#include <vector>

#include "backend/autosizing/tensor_engine.hpp"
#include "backend/model/ndarray.hpp"
#include "backend/model/network_form.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"

namespace quvenor::autosizing {
namespace {

using model::DType;
using model::NdArray;

// A matrix or vector assembled from units of both element types holds float64 values.
DType joint_type(DType a, DType b) { return a == DType::Float64 || b == DType::Float64 ? DType::Float64 : a; }

// The values are laid out row after row, so a {k, d} shape takes k * d of them, and an empty shape
// takes one.
core::Value array(DType dtype, model::Shape shape, const std::vector<double>& values) {
    return NdArray(dtype, std::move(shape), values).to_value();
}

core::Value linear(std::size_t in, std::size_t out, core::Value weight, core::Value bias) {
    return core::Value::dict({{"kind", "Linear"},
                              {"in_features", static_cast<std::int64_t>(in)},
                              {"out_features", static_cast<std::int64_t>(out)},
                              {"weight", std::move(weight)},
                              {"bias", std::move(bias)}});
}

core::Value network_of(core::List layers) {
    return core::Value::dict({{core::Value(model::NETWORK_TAG),
                               core::Value::dict({{"layers", core::Value(std::move(layers))}})}});
}

core::Value relu() { return core::Value::dict({{"kind", "ReLU"}}); }

// Raised ahead of each front() on the hidden units, because front() on an empty vector is
// undefined.
[[noreturn]] void no_hidden_unit() { throw core::IndexError("list index out of range"); }

// Written like a Python list: units 1 and 3 give [1, 3], and no units give [].
std::string list_text(const std::vector<std::size_t>& numbers) {
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
    return text + "]";
}

void log_living(const std::vector<std::size_t>& not_deadlist) {
    core::log::root().info("List of \"living\" neurons: " + list_text(not_deadlist));
}

// The means over a multiclass unit's class rows, in its element type: the bias column first (a
// one-dimensional mean), then the attribute columns (a mean over the first axis).
std::vector<double> class_means(const MultiPerceptron& unit) {
    // The sums run in the unit's own element type, because float32 and float64 additions round
    // differently. With 3 class rows and 2 attributes, means holds 3 values: the bias mean, then 2
    // attribute means.
    const auto rows = static_cast<std::size_t>(unit.weights.rows());
    const auto cols = static_cast<std::size_t>(unit.weights.cols());
    const std::size_t d = cols - 1;
    std::vector<double> means(cols);
    if (unit.dtype == DType::Float32) {
        std::vector<float> bias(rows);
        std::vector<float> attributes(rows * d);
        for (std::size_t i = 0; i < rows; ++i) {
            bias[i] = static_cast<float>(unit.weights(static_cast<Eigen::Index>(i), 0));
            for (std::size_t j = 0; j < d; ++j) {
                attributes[i * d + j] =
                    static_cast<float>(unit.weights(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j) + 1));
            }
        }
        // A float count keeps the division of the attribute sums in float32; a double count would
        // promote it.
        const auto count = static_cast<float>(rows);
        means[0] = core::numeric::pairwise_sum(bias.data(), rows) / count;
        const std::vector<float> sums = core::numeric::column_sums(attributes.data(), rows, d);
        for (std::size_t j = 0; j < d; ++j) means[j + 1] = sums[j] / count;
    } else {
        std::vector<double> attributes(rows * d);
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < d; ++j) {
                attributes[i * d + j] = unit.weights(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j) + 1);
            }
        }
        const auto count = static_cast<double>(rows);
        // The stride of cols steps from one row's bias to the next in the row-by-row storage, so
        // float64 needs no copy of the bias column.
        means[0] = core::numeric::pairwise_sum(unit.weights.data(), rows, cols) / count;
        const std::vector<double> sums = core::numeric::column_sums(attributes.data(), rows, d);
        for (std::size_t j = 0; j < d; ++j) means[j + 1] = sums[j] / count;
    }
    return means;
}

}  // namespace

// ---- AutoSizingNN ----

AutoSizingNN::AutoSizingNN(std::size_t d) : input_dimensionality(d) {}

// With h = 2 and d = 3 this is 3 * 4 + 4 = 16: three hidden units of 4 numbers, then an output
// unit of 3 weights and a bias. Widening to Bits before adding and multiplying avoids a 64-bit
// wrap.
Bits AutoSizingNN::MEC_if_add_neuron() const {
    const Bits h = input_layer_perceptrons.size();
    return (h + 1) * (Bits(input_dimensionality) + 1) + (h + 2);
}

// A single unit is written as it stands, without the dead test and without needing an output unit.
// With several units the dead ones are dropped first, and the output unit must exist.
core::Value AutoSizingNN::network_form() const {
    const std::size_t d = input_dimensionality;
    if (input_layer_perceptrons.empty()) no_hidden_unit();
    // One hidden unit is written alone: the network's output is its weighted sum.
    if (input_layer_perceptrons.size() == 1) {
        const Perceptron& unit = input_layer_perceptrons.front();
        std::vector<double> weight(unit.weights.data() + 1, unit.weights.data() + unit.weights.size());
        return network_of({linear(d, 1, array(unit.dtype, {1, d}, weight), array(unit.dtype, {1}, {unit.weights[0]}))});
    }
    core::log::Logger& log = core::log::root();
    std::vector<std::size_t> not_deadlist;
    std::vector<double> hidden_weight;
    std::vector<double> hidden_bias;
    // Starts at the narrower type, so the layer becomes float64 as soon as one living unit is;
    // pruned units have no say.
    DType hidden_type = DType::Float32;
    // The living hidden units in list order, one row of the hidden layer each; dead ones left out.
    for (std::size_t n = 1; n <= input_layer_perceptrons.size(); ++n) {
        // n counts from 1 because the output unit's weight for hidden unit n sits at index n,
        // after its bias at index 0.
        const Perceptron& unit = input_layer_perceptrons[n - 1];
        if (unit.is_Dead()) {
            log.info("Pruning neuron " + std::to_string(n) + " which is \"Dead\"");
            continue;
        }
        not_deadlist.push_back(n);
        hidden_weight.insert(hidden_weight.end(), unit.weights.data() + 1, unit.weights.data() + unit.weights.size());
        hidden_bias.push_back(unit.weights[0]);
        hidden_type = joint_type(hidden_type, unit.dtype);
    }
    log_living(not_deadlist);
    if (not_deadlist.empty()) throw core::ValueError("every hidden unit is dead: there is no hidden layer to write");
    if (!output_perceptron) throw core::AttributeError("'NoneType' object has no attribute 'weights'");
    const Perceptron& output = *output_perceptron;
    const std::size_t living = not_deadlist.size();
    // The output unit's weights of the living units only, and its bias as a scalar.
    std::vector<double> output_weight;
    // With three hidden units and unit 2 dead, this takes weights 1 and 3, keeping these columns
    // in step with the rows of the hidden layer.
    for (std::size_t n : not_deadlist) output_weight.push_back(output.weights[static_cast<Eigen::Index>(n)]);
    return network_of({linear(d, living, array(hidden_type, {living, d}, hidden_weight),
                              array(hidden_type, {living}, hidden_bias)),
                       relu(),
                       linear(living, 1, array(output.dtype, {1, living}, output_weight),
                              array(output.dtype, {}, {output.weights[0]}))});
}

// The form is built before save_network is called, so an error while building it comes before any
// writing.
void AutoSizingNN::save(const std::string& filename) const { save_network(filename, network_form()); }

// Without an output unit only the first hidden unit is asked, however long the list is. Otherwise
// the output unit needs exactly one weight per hidden unit plus its bias, or its forward raises
// ValueError.
std::int64_t AutoSizingNN::forward(std::span<const double> x) const {
    if (!output_perceptron) {
        if (input_layer_perceptrons.empty()) no_hidden_unit();
        return input_layer_perceptrons.front().forward(x) ? 1 : 0;
    }
    std::vector<double> hidden;
    hidden.reserve(input_layer_perceptrons.size());
    for (const Perceptron& unit : input_layer_perceptrons) hidden.push_back(unit.forward(x) ? 1.0 : 0.0);
    return output_perceptron->forward(hidden) ? 1 : 0;
}

// The last column is the label, and the comparison is exact, so a label other than 0 or 1 counts
// as wrong. Four rows with the third mispredicted give 0.75 and {1, 1, 0, 1}.
std::pair<double, std::vector<double>> AutoSizingNN::validate(const Table& data_arr) const {
    const std::size_t d = data_arr.cols == 0 ? 0 : data_arr.cols - 1;
    std::vector<double> per_row;
    double rows = 0.0;
    double correct = 0.0;
    for (std::size_t r = 0; r < data_arr.rows; ++r) {
        const double* row = data_arr.data.data() + r * data_arr.cols;
        rows += 1.0;
        const bool right = static_cast<double>(forward(std::span<const double>(row, d))) == row[d];
        correct += right ? 1.0 : 0.0;
        per_row.push_back(right ? 1.0 : 0.0);
    }
    if (rows == 0.0) throw core::ZeroDivisionError("float division by zero");
    return {correct / rows, std::move(per_row)};
}

// ---- AutoSizingNNMulti ----

AutoSizingNNMulti::AutoSizingNNMulti(std::int64_t classes, std::size_t d) : n_classes(classes), input_dimensionality(d) {}

// A hidden unit counts as d + 1 numbers, the size of the averaged row network_form writes for it,
// while the output side counts one row per class. With h = 1, d = 3 and 4 classes: 2 * 4 + 3 * 4 =
// 20.
Bits AutoSizingNNMulti::MEC_if_add_neuron() const {
    const Bits h = input_layer_perceptrons.size();
    return (h + 1) * (Bits(input_dimensionality) + 1) + (h + 2) * Bits(n_classes);
}

// A single unit keeps its row per class. With more units each matrix shrinks to one averaged row,
// and the output unit, a k x (h + 1) matrix, supplies the weights and biases of the last layer.
core::Value AutoSizingNNMulti::network_form() const {
    const std::size_t d = input_dimensionality;
    const auto k = static_cast<std::size_t>(n_classes);
    if (input_layer_perceptrons.empty()) no_hidden_unit();
    auto bias_column = [](const MultiPerceptron& unit) {
        std::vector<double> values;
        for (Eigen::Index i = 0; i < unit.weights.rows(); ++i) values.push_back(unit.weights(i, 0));
        return values;
    };
    // Flattens row by row without column 0: rows {5, 1, 2} and {6, 3, 4} become {1, 2, 3, 4}, the
    // order the two-dimensional shapes expect.
    auto input_columns = [](const MultiPerceptron& unit) {
        std::vector<double> values;
        for (Eigen::Index i = 0; i < unit.weights.rows(); ++i) {
            for (Eigen::Index j = 1; j < unit.weights.cols(); ++j) values.push_back(unit.weights(i, j));
        }
        return values;
    };
    // One hidden unit is written alone, one output per class.
    if (input_layer_perceptrons.size() == 1) {
        const MultiPerceptron& unit = input_layer_perceptrons.front();
        return network_of({linear(d, k, array(unit.dtype, {k, d}, input_columns(unit)),
                                  array(unit.dtype, {k}, bias_column(unit)))});
    }
    const std::size_t h = input_layer_perceptrons.size();
    std::vector<std::size_t> not_deadlist;
    std::vector<double> hidden_weight;
    std::vector<double> hidden_bias;
    DType hidden_type = DType::Float32;
    // Every hidden unit as one row of the hidden layer: its weights averaged over its class rows.
    for (std::size_t n = 1; n <= h; ++n) {
        const MultiPerceptron& unit = input_layer_perceptrons[n - 1];
        not_deadlist.push_back(n);
        const std::vector<double> means = class_means(unit);
        hidden_weight.insert(hidden_weight.end(), means.begin() + 1, means.end());
        hidden_bias.push_back(means[0]);
        hidden_type = joint_type(hidden_type, unit.dtype);
    }
    log_living(not_deadlist);
    if (!output_perceptron) throw core::AttributeError("'NoneType' object has no attribute 'weights'");
    const MultiPerceptron& output = *output_perceptron;
    return network_of({linear(d, h, array(hidden_type, {h, d}, hidden_weight), array(hidden_type, {h}, hidden_bias)),
                       relu(),
                       linear(h, k, array(output.dtype, {k, h}, input_columns(output)),
                              array(output.dtype, {k}, bias_column(output)))});
}

void AutoSizingNNMulti::save(const std::string& filename) const { save_network(filename, network_form()); }

// A hidden unit passes on its class number, so class 2 enters the output unit as 2.0, and the
// output unit's largest score gives the final class.
std::int64_t AutoSizingNNMulti::forward(std::span<const double> x) const {
    if (!output_perceptron) {
        if (input_layer_perceptrons.empty()) no_hidden_unit();
        return input_layer_perceptrons.front().forward(x);
    }
    std::vector<double> hidden;
    hidden.reserve(input_layer_perceptrons.size());
    for (const MultiPerceptron& unit : input_layer_perceptrons) hidden.push_back(static_cast<double>(unit.forward(x)));
    return output_perceptron->forward(hidden);
}

// Labels are class numbers counted from 0. An empty table raises ZeroDivisionError instead of
// giving a NaN accuracy.
double AutoSizingNNMulti::validate(const Table& data_arr) const {
    const std::size_t d = data_arr.cols == 0 ? 0 : data_arr.cols - 1;
    double rows = 0.0;
    double correct = 0.0;
    for (std::size_t r = 0; r < data_arr.rows; ++r) {
        const double* row = data_arr.data.data() + r * data_arr.cols;
        rows += 1.0;
        if (static_cast<double>(forward(std::span<const double>(row, d))) == row[d]) correct += 1.0;
    }
    if (rows == 0.0) throw core::ZeroDivisionError("float division by zero");
    return correct / rows;
}

}  // namespace quvenor::autosizing
