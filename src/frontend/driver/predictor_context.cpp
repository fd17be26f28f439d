// Model information and the predictor template's context.
#include "frontend/driver/predictor_context.hpp"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/job_check.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/predictor_context.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

using core::Value;

core::List texts(const std::vector<std::string>& items) { return core::List(items.begin(), items.end()); }

// The ignored columns, each once: the predictor counts a row's fields by them, and an entry given
// twice ("-ignorecolumns ," for a column of no name) is still one column.
core::List columns_once(const std::vector<std::string>& columns) {
    core::List once;
    for (const std::string& column : columns) {
        if (std::find(once.begin(), once.end(), Value(column)) == once.end()) once.emplace_back(column);
    }
    return once;
}

core::List integers(const std::vector<std::int64_t>& items) { return core::List(items.begin(), items.end()); }

// Model information keys that go into the context unchanged, in two runs of the context's order.
constexpr std::string_view kModelKeys[] = {
    "column_mappings", "model_cap", "energy_thresholds", "leaf_labels", "default_label",
    "list_of_cols_to_normalize", "pcatrue", "whiten", "start_label", "n_boosters", "w_h", "b_h", "w_o", "b_o",
    "pca_mean", "pca_components", "explained_variance", "n_output_logits"};
constexpr std::string_view kTreeTableKeys[] = {"yes_children_dict", "split_feats_dict", "split_vals_dict",
                                               "logits_dict"};

}  // namespace

Value predictor_context(const DriverRun& run, const Value& model_info,
                        const PredictorColumns& columns) {
    const core::Dict& info = model_info.as_dict();
    const bool remapped = run.remapping.is_dict() && !run.remapping.as_dict().empty();
    const bool preprocess_required =
        (!run.ignorecolumns.empty() && run.group<options::TableOptions>().attributerank < 0) ||
        !run.group<options::TableOptions>().target.empty() ||
        !run.group<options::TableOptions>().ignorelabels.empty();
    const bool preprocess_in_clean =
        run.group<options::TableOptions>().attributerank >= 0 &&
        static_cast<std::int64_t>(columns.important.size()) < run.n_attrs &&
        run.group<options::TableOptions>().target.empty() &&
        run.group<options::TableOptions>().ignorelabels.empty();

    core::Dict vars;
    vars.set("header_str", "");
    vars.set("system_meter_str", "");
    vars.set("add_cleanfile_flag", true);
    const reporting::ModelKind* kind = reporting::kind_named(run.algorithm);
    vars.set("model_type", kind ? std::string(kind->predictor_text) : reporting::text_literal(run.algorithm));
    vars.set("trainfile", texts(run.group<options::TableOptions>().input));
    vars.set("mapping",
             remapped ? run.remapping : Value(run.group<options::TableOptions>().classmapping));
    vars.set("ignore_labels", texts(run.ignorelabels));
    vars.set("ignore_cols", columns_once(run.igncol));
    vars.set("target", run.group<options::TableOptions>().target.empty()
                           ? std::string("''")
                           : reporting::text_literal(run.group<options::TableOptions>().target));
    vars.set("target_column", run.target_column);
    // The names the program reads a header's columns by; a headerless table's are numbers.
    vars.set("column_names",
             run.group<options::TableOptions>().headerless ? Value() : run.csv_header);
    vars.set("important_idxs", integers(columns.important));
    vars.set("ignore_idxs", integers(columns.ignored));
    vars.set("n_attrs", run.n_attrs);
    vars.set("n_classes", run.n_classes);
    for (std::string_view key : kModelKeys) vars.set(key, info.at(key));
    vars.set("preprocess_required", preprocess_required);
    for (std::string_view key : kTreeTableKeys) vars.set(key, info.at(key));
    vars.set("preprocess_in_clean", preprocess_in_clean);
    return vars;
}

void model_info_and_context(DriverRun& run) {
    Spinner spinner("Compiling predictor...", run.group<options::ReportOptions>().verbosity < 2);
    // Read as a literal only, never run; texts may use either quote. A failed job's reply, the
    // failure form {"critical_error": <kind>}, ends the run with what the job said.
    const std::string reply = client::Meter::get_model_info().as_str();
    check_job(run, "Compiling predictor");
    const Value info = core::py::literal_eval(reply);
    if (!info.is_dict()) throw core::ValueError("the model information is not a mapping");
    run.predictor_vars = predictor_context(run, info, predictor_columns(run));
}

}  // namespace quvenor::frontend::driver
