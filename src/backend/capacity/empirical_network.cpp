#include "backend/capacity/empirical_network.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backend/capacity/empirical.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/capacity/learners/mlp.hpp"
#include "core/log.hpp"

namespace quvenor::capacity {

namespace {

// The rows predict() runs through the network at a time: the validation rows are gathered a
// block of this size at a time, so that every block is one the network would run on its own.
constexpr std::size_t PREDICT_ROWS = 4096;

// The predictions of the rows of `arr` at `rows`, read a block at a time; no rows is the
// network's error for an empty set.
std::vector<double> predict_rows(const learners::Classifier& network, const Table& arr,
                                 std::span<const std::size_t> rows) {
    std::vector<double> predictions;
    predictions.reserve(rows.size());
    Table part;  // one block's rows, in the same memory block after block
    std::size_t first = 0;
    do {
        const auto block = rows.subspan(first, std::min(PREDICT_ROWS, rows.size() - first));
        take_rows(arr, block, part);
        const auto predicted = network.predict(attributes(part));
        predictions.insert(predictions.end(), predicted.begin(), predicted.end());
        first += block.size();
    } while (first < rows.size());
    return predictions;
}

// The labels of the rows of `arr` at `rows`.
std::vector<double> labels_at(const Table& arr, std::span<const std::size_t> rows) {
    std::vector<double> labels(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) labels[i] = arr.data[rows[i] * arr.cols + arr.cols - 1];
    return labels;
}

}  // namespace

NetworkMeasurement measure_network(const Table& array, const ClassifierFactory& make) {
    auto& log = core::log::root();
    Scores s;
    // Up to five attempts, each on a fresh network and split, until one gets a training row right.
    int n_attempts = 0;
    while (s.train_accuracy == 0.0 && n_attempts < 5) {
        const auto network = make();
        ++n_attempts;
        log.info("Fitting SKLearn MLP (Attempt " + std::to_string(n_attempts) + ")");
        // The network reads its rows where they are in the table, unless they have to be
        // rescaled.
        const auto [train_rows, val_rows] = shuffled_split_rows(array);
        const auto train_labels = labels_at(array, train_rows), val_labels = labels_at(array, val_rows);
        std::optional<Table> train, val;
        // Fitted on the training half; after any error, once more on rescaled attributes.
        try {
            network->fit_rows(attributes(array), train_rows, train_labels);
        } catch (const std::exception&) {
            log.info("Rescaling data (SKLearn error encountered in training NN).");
            train = take_rows(array, train_rows);
            val = take_rows(array, val_rows);
            rescale_parts(array, *train, *val);
            network->fit(attributes(*train), train_labels);
        }
        const auto val_preds = val ? network->predict(attributes(*val)) : predict_rows(*network, array, val_rows);
        const auto train_preds =
            train ? network->predict(attributes(*train)) : predict_rows(*network, array, train_rows);
        s = score(train_preds, train_labels, val_preds, val_labels);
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
