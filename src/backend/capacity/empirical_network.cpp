#include "backend/capacity/empirical_network.hpp"

#include <string>

#include "backend/capacity/empirical.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/learners/mlp.hpp"
#include "core/log.hpp"

namespace quvenor::capacity {

NetworkMeasurement measure_network(const Table& array, const ClassifierFactory& make) {
    auto& log = core::log::root();
    Scores s;
    // Up to five attempts, each on a fresh network and split, until one gets a training row right.
    int n_attempts = 0;
    while (s.train_accuracy == 0.0 && n_attempts < 5) {
        const auto network = make();
        ++n_attempts;
        log.info("Fitting SKLearn MLP (Attempt " + std::to_string(n_attempts) + ")");
        auto [train, val] = shuffled_split(array);
        // Fitted on the training half; after any error, once more on rescaled attributes.
        try {
            network->fit(attributes(train), label_column(train));
        } catch (const std::exception&) {
            log.info("Rescaling data (SKLearn error encountered in training NN).");
            rescale_parts(array, train, val);
            network->fit(attributes(train), label_column(train));
        }
        const auto val_preds = network->predict(attributes(val));
        const auto train_preds = network->predict(attributes(train));
        s = score(train_preds, train, val_preds, val);
    }
    // The capacity and generalisation from the last attempt's figures; the run record.
    NetworkMeasurement out;
    out.true_MEC = empirical_capacity(s);
    out.true_generalization = static_cast<double>(s.train_n_correct) / static_cast<double>(out.true_MEC);
    core::Dict run;
    run.set("true_generalization", out.true_generalization);
    run.set("train_n_correct", s.train_n_correct);
    run.set("val_n_correct", s.val_n_correct);
    run.set("train_accuracy", s.train_accuracy);
    run.set("val_accuracy", s.val_accuracy);
    out.run_dict = core::Value(std::move(run));
    return out;
}

NetworkMeasurement measure_SK_MLP(const Table& array, std::int64_t num_neurons) {
    return measure_network(array, [num_neurons] { return std::make_unique<learners::MLPClassifier>(num_neurons); });
}

}  // namespace quvenor::capacity
