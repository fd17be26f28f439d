// The autosizing networks: one hidden layer of thermal perceptron units, grown one unit at a time
// until a unit learns every row it is shown or one more unit would take the network's capacity
// past the bound measured on the data, then an output unit trained on the hidden units' outputs.
// `AutoSizingNN` is the two-class network (binary units), `AutoSizingNNMulti` the network of
// more classes (multiclass units). Both are written as a network file of Linear and ReLU layers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backend/autosizing/perceptron.hpp"
#include "core/value.hpp"

namespace quvenor::autosizing {

// Capacities in bits, exact beyond 64 bits.
__extension__ typedef unsigned __int128 Bits;

// The bound of a network whose bound was never set: 2^100.
inline constexpr Bits UNBOUNDED_MEC = Bits(1) << 100;

// Rejected attempts in a row after which a growth gives up on further units.
inline constexpr int MAX_REJECTIONS_IN_A_ROW = 50;

// A hidden unit's limit on rows presented, max(1, n ln n) unrounded, and the output unit's,
// n ln n truncated without a floor. No rows: ValueError "math domain error", as Python's log.
double hidden_budget(std::size_t n);
double output_budget(std::size_t n);

// A unit whose accuracy on the rows it was shown is at most this is rejected: 0.01, or
// 1 / n_classes when that is smaller.
double rejection_floor(std::int64_t n_classes);

struct GrowthResult {
    std::int64_t num_unlearned;  // rows the output unit's last pass got wrong; 0 without one
    double since;                // wall-clock seconds since the epoch when the growth began
};

// The hidden-layer table: for every row of `arr`, each unit's prediction in list order (1.0 or
// 0.0 for a binary unit, the class for a multiclass unit), then the row's label.
template <typename Unit>
Table transform_arr(const std::vector<Unit>& input_layer_perceptrons, const Table& arr) {
    const std::size_t h = input_layer_perceptrons.size();
    const std::size_t d = arr.cols == 0 ? 0 : arr.cols - 1;
    Table out{arr.rows, h + 1, core::LargeVector<double>(arr.rows * (h + 1))};
    for (std::size_t r = 0; r < arr.rows; ++r) {
        const std::span<const double> x(arr.data.data() + r * arr.cols, d);
        double* row = out.data.data() + r * (h + 1);
        for (std::size_t k = 0; k < h; ++k) row[k] = static_cast<double>(input_layer_perceptrons[k].forward(x));
        row[h] = arr.data[r * arr.cols + d];
    }
    return out;
}

class AutoSizingNN {
public:
    explicit AutoSizingNN(std::size_t input_dimensionality);

    std::size_t input_dimensionality;
    bool trained = false;
    std::vector<Perceptron> input_layer_perceptrons;
    std::optional<Perceptron> output_perceptron;
    Bits Upper_Bound_MEC = UNBOUNDED_MEC;
    double best_guess_accuracy = 0.5;

    // (h + 1)(d + 1) + (h + 2): the weights and biases of this network with one more hidden unit.
    Bits MEC_if_add_neuron() const;
    // Writes the network file (see network_form).
    void save(const std::string& filename) const;
    // The tagged network the file holds. One hidden unit: Linear d -> 1 of that unit. More: the
    // living units (dead ones pruned, with a record each) as Linear d -> h', ReLU, and the output
    // unit's weights for them as Linear h' -> 1 with a bias of no dimension. Each tensor keeps the
    // element type of its units. No hidden unit, or none living: an error.
    core::Value network_form() const;
    // Grows the network on `data_arr` (reordered in place by the first unit's passes) and reports
    // on `val_arr`.
    GrowthResult progessive_train(Table& data_arr, const Table& val_arr, bool stop_cond = false, bool verbose = false,
                                  std::int64_t bias_class = -1);
    // Class 0 or 1: the output unit on the hidden outputs, or the single hidden unit.
    std::int64_t forward(std::span<const double> x) const;
    // The accuracy and, per row, 1.0 where the prediction equals the label and 0.0 elsewhere.
    std::pair<double, std::vector<double>> validate(const Table& data_arr) const;
};

class AutoSizingNNMulti {
public:
    AutoSizingNNMulti(std::int64_t n_classes, std::size_t input_dimensionality);

    std::int64_t n_classes;
    std::size_t input_dimensionality;
    bool trained = false;
    std::vector<MultiPerceptron> input_layer_perceptrons;
    std::optional<MultiPerceptron> output_perceptron;
    Bits Upper_Bound_MEC = UNBOUNDED_MEC;
    double best_guess_accuracy = 0.5;  // set by the build command; nothing reads it

    // (h + 1)(d + 1) + (h + 2) n_classes.
    Bits MEC_if_add_neuron() const;
    void save(const std::string& filename) const;
    // One hidden unit: Linear d -> n_classes of that unit's matrix. More: every unit as one row of
    // the means of its class rows (in the unit's element type) in Linear d -> h, ReLU, and the
    // output unit as Linear h -> n_classes. No hidden unit: an error.
    core::Value network_form() const;
    // Grows the network; `dont_log` silences its records and the measurement one of them needs.
    GrowthResult progessive_train(Table& data_arr, const Table& val_arr, bool stop_cond = false, bool verbose = false,
                                  std::int64_t bias_class = -1, bool dont_log = false);
    std::int64_t forward(std::span<const double> x) const;
    double validate(const Table& data_arr) const;
};

}  // namespace quvenor::autosizing
