// The model information record the predictor is written from.
#include "backend/model/ndarray.hpp"
#include "backend/model/oktmodel.hpp"

namespace quvenor::model {
namespace {

// An array as nested lists of plain numbers; any other value as it is.
core::Value list_form(const core::Value& v) { return NdArray::is_tagged(v) ? NdArray::from_value(v).tolist() : v; }

}  // namespace

core::Value OKTModel::get_model_info() const {
    return core::Value::dict({
        {"model_cap", MEC},
        {"energy_thresholds", energy_thresholds},
        {"leaf_labels", leaf_labels},
        {"default_label", default_label},
        {"list_of_cols_to_normalize", list_of_cols_to_normalize},
        {"pcatrue", pcatrue},
        {"whiten", whiten},
        {"start_label", start_label},
        {"n_boosters", n_boosters},
        {"w_h", w_h},
        {"b_h", b_h},
        {"w_o", w_o},
        {"b_o", b_o},
        {"pca_mean", list_form(pca_mean)},
        {"pca_components", list_form(components)},
        {"explained_variance", list_form(explained_variance)},
        {"column_mappings", mappings},
        {"n_output_logits", n_output_logits},
        {"split_vals_dict", split_vals_dict},
        {"split_feats_dict", split_feats_dict},
        {"yes_children_dict", yes_children_dict},
        {"logits_dict", logits_dict},
    });
}

}  // namespace quvenor::model
