/*
 * Builds the JSON form of the data meter report from the shared figures and the whole-table
 * result, then stores it in the model state and returns it as text. The figures come first because
 * they check the progression, and the document is filled key by key in the order it is to be
 * written. Values for several models go through per_model, so their keys and key order stay the
 * same in each group.
 */
#include "backend/capacity/report_json.hpp"

#include "backend/capacity/report_figures.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace quvenor::capacity {

namespace {

using core::Value;

// Makes the forest's figures floats whatever number type their Value holds, as the report promises
// for accuracies and generalisations.
Value real(const Value& v) { return v.as_float(); }

// An advice flag as the report writes it: Python's str of the truth value.
Value advice(bool yes) { return core::py::str_bool(yes); }

// For figures without a neural network estimate: the key is left out, not written as null.
Value per_model(Value decision_tree, Value random_forest) {
    return Value::dict({{"decision_tree", std::move(decision_tree)}, {"random_forest", std::move(random_forest)}});
}

Value per_model(Value decision_tree, Value neural_network, Value random_forest) {
    return Value::dict({{"decision_tree", std::move(decision_tree)},
                        {"neural_network", std::move(neural_network)},
                        {"random_forest", std::move(random_forest)}});
}

}  // namespace

Value datameter_report(const std::vector<ProgressionEntry>& results) {
    const ReportFigures f = report_figures(results);
    const CapacityResult& r = f.whole;
    const Value forest = r.at(35);

    core::List shares(r.classbalance.begin(), r.classbalance.end());
    // Readers of "value" must accept two types: this text for a small table, or a list of six
    // integers.
    Value progression = DATASET_TOO_SMALL;
    if (f.progression) progression = Value(core::List(f.progression->begin(), f.progression->end()));

    core::Dict doc;
    doc.set("instances", r.numpoints);
    doc.set("attributes", r.numfeats);
    doc.set("class_balance", Value(std::move(shares)));
    doc.set("learnability",
            Value::dict({{"capacity_utilized_by_nn", r.at(30)},
                         {"parameters_count", per_model(r.changes, r.capacity, r.at(23))},
                         {"expected_generalization", per_model(r.G_clustering, r.G_best_NN, real(r.at(24)))},
                         {"expected_train_accuracy", per_model(r.accuracy, real(forest["train_accuracy"]))},
                         {"expected_val_accuracy", per_model(f.DT_test_acc, real(forest["val_accuracy"]))}}));
    doc.set("classes", r.numclasses);
    doc.set("best_guess", r.bestguess);
    doc.set("overfit_risk", per_model(r.risk_clustering, r.risk_NN, r.RF_risk));
    doc.set("capacity_progression", Value::dict({{"value", std::move(progression)}}));
    // The model is a fixed text. Ranking depends on attributes_used alone here, while the text
    // report also weighs numfeats: 7 used out of 8 gives "True" here but "No" there.
    doc.set("recommended", Value::dict({{"model", "RF"},
                                        {"rank_attributes", advice(f.attributes_used < 10)},
                                        {"try_dash_O_to_improve_tpr_minority_class", advice(f.minority_advice)},
                                        {"balance_to_improve_tpr_of_all_classes", advice(f.balance_advice)}}));
    doc.set("data_sufficiency", f.data_sufficiency);
    // The shared warnings keep their order, and the density warning, worded differently in each
    // report, comes last.
    core::List warnings(f.warnings.begin(), f.warnings.end());
    if (f.dense) {
        warnings.emplace_back(
            "Warning: Data has high information density. Using effort 5 and larger ( -e 5 ) can improve results.");
    }
    core::List notes;
    if (f.imbalanced) notes.emplace_back(IMBALANCE_NOTE);
    doc.set("recommendations", Value::dict({{"notes", Value(std::move(notes))}, {"warnings", Value(std::move(warnings))}}));
    return Value(std::move(doc));
}

std::string jsonout(const std::vector<ProgressionEntry>& results, model::OKTModel& okt) {
    // The assignment happens only once the whole report is built, so a progression that
    // report_figures rejects leaves the previous measurement_dict in place.
    okt.measurement_dict = datameter_report(results);
    return core::json::dumps(okt.measurement_dict);
}

}  // namespace quvenor::capacity
