// The growth of both networks: hidden units one at a time, each trained on the rows the one before
// left unlearned, then the output unit on the hidden-layer table of the whole training table.
#include <algorithm>
#include <cmath>
#include <string>

#include "backend/autosizing/network.hpp"
#include "backend/capacity/engine.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::autosizing {
namespace {

const char* const HEADER =
    "# of Neurons     Trained Thus Far  |  Accuracy on Shown TrainSet  |  Accuracy on Full TrainSet  |  Val Accuracy "
    "|  # of unlearned examples";

// Python's math.log of a row count.
double ln(std::size_t n) {
    if (n == 0) throw core::ValueError("math domain error");
    return std::log(static_cast<double>(n));
}

std::string progress_row(std::size_t h, double shown_acc, double train_acc, double val_acc, std::size_t left) {
    using core::py::format;
    return format(static_cast<double>(h), "33.0f") + "  |  " + format(core::py::round(shown_acc * 100, 2), "24.2f") +
           "%   |  " + format(core::py::round(train_acc * 100, 2), "24.2f") + "%  |  " +
           format(core::py::round(val_acc * 100, 2), "10.2f") + "%  |  " + format(static_cast<double>(left), "23.0f");
}

void append_rows(Table& to, const Table& rows) {
    if (to.rows == 0) to.cols = rows.cols;
    to.data.insert(to.data.end(), rows.data.begin(), rows.data.end());
    to.rows += rows.rows;
}

[[noreturn]] void no_unit_trained() { throw core::RuntimeError("no hidden unit could be trained"); }

// The end of a growth that gave up: logged, and an error when not one unit was accepted.
void give_up(bool any_unit, bool logging) {
    if (logging) {
        core::log::root().info("Giving up after " + std::to_string(MAX_REJECTIONS_IN_A_ROW) +
                               " rejected attempts in a row.");
    }
    if (!any_unit) no_unit_trained();
}

}  // namespace

double hidden_budget(std::size_t n) { return std::max(1.0, static_cast<double>(n) * ln(n)); }

double output_budget(std::size_t n) { return std::trunc(static_cast<double>(n) * ln(n)); }

double rejection_floor(std::int64_t n_classes) { return std::min(0.01, 1.0 / static_cast<double>(n_classes)); }

GrowthResult AutoSizingNN::progessive_train(Table& data_arr, const Table& val_arr, bool stop_cond, bool verbose,
                                            std::int64_t bias_class) {
    core::log::Logger& log = core::log::root();
    // The first unit trains on the caller's table itself; later units on the rows left over.
    Table* unlearned = &data_arr;
    Table leftovers;
    const double since = core::epoch_seconds();
    log.info(HEADER);
    int rejected_in_a_row = 0;
    for (;;) {
        // A new unit trained on the working set; its leftovers are the next working set either way.
        const double max_tries = hidden_budget(unlearned->rows);
        Perceptron unit(input_dimensionality);
        TrainResult trained_unit = unit.train(*unlearned, max_tries, {.verbose = verbose, .bias_class = bias_class});
        const double shown_acc = unit.validate(*unlearned);
        leftovers = std::move(trained_unit.unlearned);
        unlearned = &leftovers;
        // A unit at most 1% right on the rows it was shown is rejected; too many in a row give up.
        if (shown_acc <= rejection_floor(2)) {
            if (++rejected_in_a_row < MAX_REJECTIONS_IN_A_ROW) continue;
            give_up(!input_layer_perceptrons.empty(), true);
            break;
        }
        // Accepted: its own accuracies on the whole training and validation tables, logged.
        rejected_in_a_row = 0;
        input_layer_perceptrons.push_back(std::move(unit));
        const Perceptron& accepted = input_layer_perceptrons.back();
        const double train_acc = accepted.validate(data_arr);
        const double val_acc = accepted.validate(val_arr);
        log.info(progress_row(input_layer_perceptrons.size(), shown_acc, train_acc, val_acc, leftovers.rows));
        // Stop once a unit learned every row shown, or one more unit would pass the capacity bound.
        if (trained_unit.stop || MEC_if_add_neuron() > Upper_Bound_MEC) break;
    }
    // A single hidden unit is the network itself: no output unit.
    if (input_layer_perceptrons.size() <= 1) return {0, since};

    // The output unit, trained on the hidden-layer table of the whole training table.
    Table transformed_train_arr = transform_arr(input_layer_perceptrons, data_arr);
    const Table transformed_val_arr = transform_arr(input_layer_perceptrons, val_arr);
    output_perceptron.emplace(input_layer_perceptrons.size());
    const double num_to_run = output_budget(transformed_train_arr.rows);
    const TrainResult output = output_perceptron->train(transformed_train_arr, num_to_run,
                                                        {.verbose = verbose,
                                                         .is_output = true,
                                                         .NN = this,
                                                         .trans_val_arr = &transformed_val_arr,
                                                         .trans_train_arr = &transformed_train_arr,
                                                         .stop_cond = stop_cond,
                                                         .bias_class = bias_class});
    trained = true;
    return {static_cast<std::int64_t>(output.unlearned.rows), since};
}

GrowthResult AutoSizingNNMulti::progessive_train(Table& data_arr, const Table& val_arr, bool stop_cond, bool verbose,
                                                 std::int64_t bias_class, bool dont_log) {
    core::log::Logger& log = core::log::root();
    auto record = [&](const std::string& text) {
        if (!dont_log) log.info(text);
    };
    Table* unlearned = &data_arr;
    Table leftovers;
    Table unsolveds;
    const double since = core::epoch_seconds();
    record(HEADER);
    int fail_counter = 0;
    const double floor = rejection_floor(n_classes);
    for (;;) {
        // A new unit on the working set, from zero weights after two failures in a row.
        const double max_tries = hidden_budget(unlearned->rows);
        MultiPerceptron unit(n_classes, input_dimensionality);
        if (fail_counter >= 2) {
            record("Tried too many times... switching from xavier init to zero init.");
            unit.weights.setZero();
            unit.dtype = model::DType::Float64;
        }
        const std::string h = std::to_string(input_layer_perceptrons.size());
        record("Starting Training of Perceptron " + h);
        TrainResult trained_unit = unit.train(*unlearned, max_tries, {.verbose = verbose, .bias_class = bias_class});
        record("Done Training Perceptron " + h);
        // The leftovers of every attempt, rejected ones too, are collected as the unsolved rows.
        if (trained_unit.unlearned.rows > 0) append_rows(unsolveds, trained_unit.unlearned);
        record("Starting Validation of Perceptron " + h);
        const double shown_acc = unit.validate(*unlearned);
        record("Done Validating Perceptron " + h);
        if (!dont_log) {
            // Reseeds the shared generator and may renumber the labels in place: every later
            // shuffle depends on it.
            const capacity::CapacityResult r = capacity::multiclasscapreq_np_fast(data_arr, static_cast<int>(n_classes));
            const double worst = *std::min_element(r.classbalance.begin(), r.classbalance.end());
            record("Worst Guess Accuracy" + core::py::float_repr(worst * 100.0) + "%");
        }
        leftovers = std::move(trained_unit.unlearned);
        unlearned = &leftovers;
        // An attempt at most min(1%, 1/n_classes) right fails; the next one sees its leftovers.
        if (shown_acc <= floor) {
            ++fail_counter;
            record("Neuron Creation Failed!");
            record("Accuracy on Data Shown to Perceptron:" + core::py::float_repr(100.0 * shown_acc) + "%");
            record("Retrying...");
            if (fail_counter < MAX_REJECTIONS_IN_A_ROW) continue;
            give_up(!input_layer_perceptrons.empty(), !dont_log);
            break;
        }
        // Accepted: its own accuracies on the whole training and validation tables, logged.
        input_layer_perceptrons.push_back(std::move(unit));
        fail_counter = 0;
        const MultiPerceptron& accepted = input_layer_perceptrons.back();
        const double train_acc = accepted.validate(data_arr);
        const double val_acc = accepted.validate(val_arr);
        record(progress_row(input_layer_perceptrons.size(), shown_acc, train_acc, val_acc, leftovers.rows));
        // Stop once a unit learned every row shown, or one more unit would pass the capacity bound.
        if (trained_unit.stop || MEC_if_add_neuron() > Upper_Bound_MEC) break;
    }
    // A single hidden unit is the network itself: no output unit.
    if (input_layer_perceptrons.size() <= 1) return {0, since};

    // The distinct unsolved rows are only counted: the output unit trains on every row.
    const std::size_t unsolved = distinct_rows(unsolveds).rows;
    Table transformed_train_arr = transform_arr(input_layer_perceptrons, data_arr);
    record("Number of Unsolved Examples Passed to the ONueron: " + core::py::format(static_cast<double>(unsolved), ".0f"));
    const Table transformed_val_arr = transform_arr(input_layer_perceptrons, val_arr);
    record("Finished Transforming into Hidden Feature Space");
    output_perceptron.emplace(n_classes, input_layer_perceptrons.size());
    const double num_to_run = output_budget(transformed_train_arr.rows);
    const TrainResult output = output_perceptron->train(transformed_train_arr, num_to_run,
                                                        {.verbose = verbose,
                                                         .is_output = true,
                                                         .NN = this,
                                                         .trans_val_arr = &transformed_val_arr,
                                                         .trans_train_arr = &transformed_train_arr,
                                                         .stop_cond = stop_cond,
                                                         .bias_class = bias_class});
    trained = true;
    return {static_cast<std::int64_t>(output.unlearned.rows), since};
}

}  // namespace quvenor::autosizing
