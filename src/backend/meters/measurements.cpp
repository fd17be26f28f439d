#include "backend/meters/measurements.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "backend/capacity/capacity_result.hpp"
#include "backend/meters/division.hpp"
#include "core/errors.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::meters {

namespace {

double ln(double x) {
    if (x <= 0) throw core::ValueError("math domain error");
    return std::log(x);
}

// Entry `position` of one per-class array of the stored capacity result, as numpy indexes it.
double per_class_entry(const std::vector<double>& entries, std::int64_t position) {
    if (position >= static_cast<std::int64_t>(entries.size()))
        throw core::IndexError("index " + std::to_string(position) + " is out of bounds for axis 0 with size " +
                               std::to_string(entries.size()));
    return entries[static_cast<std::size_t>(position)];
}

struct Memorization {
    bool overfitting;
    double generalization_index;
    double percent_data_memorized;
};

// All classes: the ratio per bit of label entropy against the threshold of the class balance.
Memorization all_classes(double G, double H, const core::Value& classbalance) {
    double S = 0;
    for (const core::Value& share : classbalance.as_list()) {
        const double q = share.as_float();
        S += (1.0 - q) * q;
    }
    const double T = divide(1.0, S);
    const double ratio = divide(G, H);
    const double index = divide(ratio, T);
    return {ratio <= T, index, divide(1.0, index)};
}

// One class of a threshold classifier: its correct rows per parameter against the capacity a
// random labelling of that class would need.
Memorization one_class(std::int64_t favoured, const core::Value& classbalance, const core::Value& N,
                       const model::OKTModel& state) {
    const double p = classbalance[core::Value(favoured)].as_float();
    const std::vector<double> newclassbalance{p, 1.0 - p};
    double S = 0;
    for (double q : newclassbalance) S += (1.0 - q) * q;
    const double R = divide(N.as_float(), divide(1.0, S));
    const auto random_mec = static_cast<std::int64_t>(R * p);
    if (N.as_float() == 0) throw core::ZeroDivisionError(N.is_float() ? "float division by zero" : "division by zero");
    const double T = static_cast<double>(random_mec) / N.as_float();
    if (state.train_capacity_result.is_none()) throw core::TypeError("'NoneType' object is not subscriptable");
    const auto capacity = capacity::CapacityResult::from_value(state.train_capacity_result);
    const double c = per_class_entry(capacity.num_corrects_per_class, favoured);
    const double d = per_class_entry(capacity.param_count_per_class, favoured);
    const double genratio = c / std::max(d, 1.0);
    if (genratio == 0.0) return {false, 0.0, 0.0};
    const double index = divide(genratio, T);
    return {genratio <= T, index, std::min(divide(1.0, index), 1.0)};
}

}  // namespace

bool memorization_measured(std::int64_t favoured_class, const core::Value& classifier_type) {
    return favoured_class == -1 ||
           (favoured_class >= 0 && classifier_type == core::Value(reporting::DT.name));
}

double add_measurements(core::Value& report, const MeasurementInputs& inputs) {
    const core::Value& read = report;  // reads never insert a member
    // The generalization ratio: the training run's when a split was made; G is never below 0.0001.
    core::Value ratio;
    if (inputs.train_report != nullptr) {
        ratio = (*inputs.train_report)["generalization_ratio"];
        report.as_dict().set("generalization_ratio", ratio);
    } else {
        ratio = read["generalization_ratio"];
    }
    const double G = std::max(0.0001, ratio.as_float());

    // The split shares as the model state holds them.
    report["split_train"] = inputs.state.train_perc;
    report["split_val"] = inputs.state.test_perc;

    // Read in this order, so that the first missing member is the one reported.
    read["classes"];
    const core::Value classbalance = read["classbalance"];
    const double best_guess = read["accuracy"]["best_guess"].as_float();
    const double model_accuracy = read["accuracy"]["model_accuracy"].as_float();
    const double H = read["shannon_entropy_of_labels"].as_float();
    read["model_capacity"];
    const core::Value N = read["instance_count"];
    const core::Value classifier_type = read["classifier_type"];

    // Noise resilience: the label entropy per generalization ratio, in powers of ten.
    report["resilience_to_noise"] = ln(H / G) / std::log(10.0);

    // Memorization, over all classes or for the favoured class of a threshold classifier.
    if (memorization_measured(inputs.favoured_class, classifier_type)) {
        const Memorization m = inputs.favoured_class == -1
                                   ? all_classes(G, H, classbalance)
                                   : one_class(inputs.favoured_class, classbalance, N, inputs.state);
        report["overfitting"] = m.overfitting;
        report["generalization_index"] = m.generalization_index;
        report["percent_data_memorized"] = m.percent_data_memorized;
    }
    // A forest's attribute ranking, and whether the model does worse than the best guess.
    if (classifier_type == core::Value(reporting::RF.name))
        report["RF_attribute_ranking"] = inputs.state.RF_importance_ranking;
    report["below_best_guess"] = model_accuracy < best_guess;
    return G;
}

}  // namespace quvenor::meters
