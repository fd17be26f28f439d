/*
 * Trains a boosted-tree classifier on one table, stops early by a second one, and records the
 * outcome in the model state. run_xgboost derives the settings from measured capacities, fits the
 * booster, turns its class probabilities into labels with argmax_rows and scores them with
 * accuracy. The state is touched only after that, and update_oktstate comes last because it both
 * reads the class count set here and does the saving.
 */
#include "backend/builders/xgboost_build.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "backend/builders/booster.hpp"
#include "backend/builders/tree_tables.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::builders {
namespace {

// Needs one prediction per label. Exact comparison of doubles works because predictions are whole
// column numbers, so a label counts as matched only if it equals its class's column index.
double accuracy(const std::vector<double>& predicted, const std::vector<double>& labels) {
    std::size_t correct = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) correct += predicted[i] == labels[i] ? 1 : 0;
    return static_cast<double>(correct) / static_cast<double>(labels.size());
}

}  // namespace

// The probabilities lie row after row: with 3 columns, {0.1, 0.7, 0.2, 0.5, 0.5, 0.0} gives 1 and
// 0.
std::vector<double> argmax_rows(const std::vector<float>& probabilities, std::size_t columns) {
    std::vector<double> out;
    // With zero columns the loop below would never advance.
    if (columns == 0) return out;
    for (std::size_t at = 0; at + columns <= probabilities.size(); at += columns) {
        const auto row = probabilities.begin() + static_cast<std::ptrdiff_t>(at);
        out.push_back(static_cast<double>(std::max_element(row, row + static_cast<std::ptrdiff_t>(columns)) - row));
    }
    return out;
}

void run_xgboost(const core::csv::Table& trainarr, const core::csv::Table& valarr, const std::string& modelfile,
                 const CapacityMeasure& measure) {
    core::log::Logger& log = core::log::root();
    // The labels of both tables; the settings from the forest capacities of the training table.
    const std::vector<double> train_y = capacity::label_column(trainarr);
    const std::vector<double> val_y = capacity::label_column(valarr);
    // Counts distinct labels, not the largest one: labels 0, 1, 1, 2 give 3.
    const std::int64_t n_classes = static_cast<std::int64_t>(std::set<double>(train_y.begin(), train_y.end()).size());
    const RFSettings settings = rf_settings(trainarr.rows, n_classes, measure(trainarr, class_balance(train_y)));

    // Training with early stopping on matrices made from the tables' rows in place; the best
    // round's tree limit and the dump of every tree.
    const auto matrix = [](const core::csv::Table& arr, const std::vector<double>& y) {
        // The width cols - 1 keeps the class column, the last in each row, out of the attributes;
        // the labels are handed over separately as y.
        return std::make_unique<DMatrix>(arr.data.data(), arr.rows, arr.cols - 1, arr.cols, y);
    };
    FitResult fit = fit_xgb_model_standard(matrix(trainarr, train_y), matrix(valarr, val_y), train_y,
                                           settings.n_early_stopping_rounds, settings.n_estimators, settings.max_depth,
                                           settings.learning_rate);
    // The same limit serves both predictions and the stored tables, so the accuracies describe the
    // trees that are kept, not the later rounds trained before stopping.
    const std::int64_t max_iter = fit.best_ntree_limit;
    const std::string string_xgboost_model = fit.booster->dump_text();
    // Accuracies of the best rounds' trees on the validation and the training table.
    std::size_t columns = 0;
    // The call fills columns with the number of classes per row, which argmax_rows needs to cut
    // the flat result, so the prediction must come first.
    const std::vector<float> probs_val = fit.booster->predict(*fit.dval, max_iter, columns);
    const std::vector<double> preds_val = argmax_rows(probs_val, columns);
    const std::vector<float> probs_train = fit.booster->predict(*fit.dtrain, max_iter, columns);
    const std::vector<double> preds_train = argmax_rows(probs_train, columns);
    const double val_acc = accuracy(preds_val, val_y);
    const double train_acc = accuracy(preds_train, train_y);
    log.info("Training Accuracy: " + core::py::float_repr(train_acc));
    log.info("Validation Accuracy: " + core::py::float_repr(val_acc));
    log.info("Max Tree Depth Allowed: " + std::to_string(settings.max_depth));
    log.info("Max Ensemble Size Allowed: " + std::to_string(settings.n_estimators));
    log.info("Learning Rate: " + core::py::float_repr(settings.learning_rate));
    log.info("Actual Best Tree Limit: " + std::to_string(max_iter));

    // The model state beside the model file: the boosted trees' fields, ranking and tree tables.
    const std::string state_path = model::state_path_beside(modelfile);
    model::OKTModel okt(state_path);
    // An existing state is loaded before any field is set, so that the values of this build are
    // the ones saved.
    if (std::filesystem::exists(state_path)) okt.load();
    okt.setModel(modelfile, model::XGBMODEL);
    okt.n_classes = n_classes;
    okt.n_components = static_cast<std::int64_t>(trainarr.cols - 1);
    okt.target_acc = 1.0;
    okt.accuracy = train_acc;
    okt.val_accuracy = val_acc;
    okt.RF_importance_ranking = importance_ranking(fit.booster->gain_scores());
    update_oktstate(okt, max_iter, string_xgboost_model);
}

}  // namespace quvenor::builders
