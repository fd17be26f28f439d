/*
 * Sets up the model state and holds its small accessors. One table pairs each field's name with
 * its member pointer, so code that gets it through fields() can walk a state without naming
 * members. The constructor fills in the defaults and then restarts the shared random generator, so
 * creating a state also affects draws made elsewhere in the process. The setters move their
 * arguments into the fields without checking them.
 */
#include "backend/model/oktmodel.hpp"

#include <utility>

#include "backend/model/model_codes.hpp"
#include "core/rng.hpp"

namespace quvenor::model {
namespace {

using M = OKTModel;

// The order here is the one fields() exposes and the state file follows, so moving an entry
// changes the written bytes. The names are file keys: renaming one means that states saved earlier
// lack that field.
constexpr OKTModel::Field kFields[] = {
    {"logits_dict", &M::logits_dict},
    {"default_label", &M::default_label},
    {"split_feats_dict", &M::split_feats_dict},
    {"split_vals_dict", &M::split_vals_dict},
    {"yes_children_dict", &M::yes_children_dict},
    {"n_output_logits", &M::n_output_logits},
    {"n_boosters", &M::n_boosters},
    {"w_h", &M::w_h},
    {"b_h", &M::b_h},
    {"w_o", &M::w_o},
    {"b_o", &M::b_o},
    {"start_label", &M::start_label},
    {"leaf_labels", &M::leaf_labels},
    {"energy_thresholds", &M::energy_thresholds},
    {"filename", &M::filename},
    {"datafiles", &M::datafiles},
    {"templates", &M::templates},
    {"pcatrue", &M::pcatrue},
    {"sklearn_obj", &M::sklearn_obj},
    {"modeltype", &M::modeltype},
    {"model", &M::model},
    {"systemmeter", &M::systemmeter},
    {"list_of_cols_to_normalize", &M::list_of_cols_to_normalize},
    {"pca_mean", &M::pca_mean},
    {"components", &M::components},
    {"whiten", &M::whiten},
    {"explained_variance", &M::explained_variance},
    {"mappings", &M::mappings},
    {"n_components", &M::n_components},
    {"accuracy", &M::accuracy},
    {"n_classes", &M::n_classes},
    {"train_perc", &M::train_perc},
    {"test_perc", &M::test_perc},
    {"target_acc", &M::target_acc},
    {"numthresholds", &M::numthresholds},
    {"attribute_rank", &M::attribute_rank},
    {"measurement_dict", &M::measurement_dict},
    {"system_meter_dict", &M::system_meter_dict},
    {"train_capacity_result", &M::train_capacity_result},
    {"MEC", &M::MEC},
    {"capacity_utilized", &M::capacity_utilized},
    {"RF_importance_ranking", &M::RF_importance_ranking},
    {"mem", &M::mem},
    {"xgb_str", &M::xgb_str},
    {"val_accuracy", &M::val_accuracy},
    {"xgb_version", &M::xgb_version},
};
// A new field needs its member, a table entry and a new count here; a forgotten table entry cannot
// be noticed by this check if the count is left alone too.
static_assert(std::size(kFields) == 46);

}  // namespace

// Members left out of the list, such as model, sklearn_obj and n_components, start as a
// default-constructed Value. Members are initialized in declaration order, whatever the order
// written here.
OKTModel::OKTModel(std::string path)
    : logits_dict(""),
      default_label(""),
      split_feats_dict(""),
      split_vals_dict(""),
      yes_children_dict(""),
      n_output_logits(""),
      n_boosters(""),
      w_h(core::Value::list()),
      b_h(core::Value::list()),
      w_o(core::Value::list()),
      b_o(core::Value::list()),
      start_label(""),
      leaf_labels(""),
      energy_thresholds(""),
      filename(std::move(path)),
      datafiles(core::Value::list()),
      templates(core::Value::list()),
      pcatrue(false),
      modeltype(PTMODEL),
      systemmeter(""),
      list_of_cols_to_normalize(core::Value::list()),
      pca_mean(core::Value::list()),
      components(core::Value::list()),
      whiten(""),
      explained_variance(core::Value::list()),
      mappings(""),
      accuracy(0),
      n_classes(2),
      train_perc(1.0),
      test_perc(1.0),
      target_acc(1.0),
      numthresholds(0),
      MEC(""),
      val_accuracy(0) {
    // The random generator restarts, so that every command's draws repeat from run to run.
    core::rng::seed(0);
}

// The span views a table of static storage duration, so it stays valid for the whole run.
std::span<const OKTModel::Field> OKTModel::fields() { return kFields; }

void OKTModel::setModel(core::Value new_model, core::Value kind) {
    model = std::move(new_model);
    modeltype = std::move(kind);
}

// The pcatrue flag decides, not the content of sklearn_obj. Callers must test for the integer 0,
// not for None, to detect a missing projection.
core::Value OKTModel::getPCA() const { return pcatrue.truthy() ? sklearn_obj : core::Value(0); }

void OKTModel::addSelectAttributes(const core::Value&) {}

core::Value OKTModel::getAttributes() const { return core::Value::list(); }

void OKTModel::addSystemMeterOutput(std::string text) { systemmeter = std::move(text); }

// Both shares are stored as given; nothing here relates one to the other.
void OKTModel::set_split(core::Value train, core::Value test) {
    train_perc = std::move(train);
    test_perc = std::move(test);
}

}  // namespace quvenor::model
