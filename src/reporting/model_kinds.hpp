// The model kinds, one row each (reporting/model_kinds.def): the name that -f takes and the run
// report records, the title the reports print, its plural, the code of the model state's
// `modeltype`, the text the predictor's context holds, its place in the usage report's search,
// the stop that -onnx makes of a kind without an ONNX form, whether the kind is a network, the
// compute commands that build it, and what its build leaves. Every layer reads its per-kind facts
// from the row (the data meter's advice, the usage report's label, the rigorous build's rebuild,
// the system meter's tables, the texts that list the kinds); the predictor's template imports the
// kind's part by its name, and the driver's build steps act on a kind by name.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/value.hpp"

namespace quvenor::reporting {

// How a run asked for ONNX of a kind that has no ONNX form ends: its exit status (one of
// core/exit_status.hpp, whose numbers are defined apart) and error text.
struct OnnxStop {
    const int& status;
    std::string_view text;
};

struct ModelKind {
    std::string_view name;
    std::string_view title;
    std::string_view plural;  // the kind in the plural, as -f's refusal lists it
    int code;
    std::string_view predictor_text;
    std::size_t usage_place;            // its place in the usage report's search of a run's words
    std::optional<OnnxStop> onnx_stop;  // none: the kind exports to ONNX
    bool network;
    std::span<const char* const> builders;  // the compute commands of a build, in order
    bool model_file;            // a build writes the model file (model.pt)
    bool records_val_accuracy;  // a build records the validation accuracy in the model state

    // The data meter's advice when it recommends the kind.
    std::string advice() const {
        return "We recommend using " + std::string(title) + " -f " + std::string(name) + ".";
    }
    // The activity of a usage report of a run that builds the kind.
    std::string usage_label() const { return "build_" + std::string(name); }
};

// The rows that the code singles out by name. The table is read by model_kinds.cpp alone, so that
// a new row or a row changed recompiles that file only.
extern const ModelKind DT;
extern const ModelKind RF;
extern const ModelKind NN;

// Every row, in the order of model_kinds.def.
extern const std::span<const ModelKind* const> MODEL_KINDS;

// The kind a run builds when -f does not say, and the one it builds instead when the boosted-tree
// library cannot be loaded.
inline constexpr const ModelKind* DEFAULT_MODEL_KIND = &RF;
inline constexpr const ModelKind* DEFAULT_MODEL_KIND_WITHOUT_XGBOOST = &NN;

// The row of that name or nullptr.
const ModelKind* kind_named(std::string_view name);
// The row whose code equals `modeltype` (Python's equality) or nullptr.
const ModelKind* kind_of_code(const core::Value& modeltype);
// The row whose predictor text is `text` or nullptr.
const ModelKind* kind_of_predictor_text(std::string_view text);

// The texts that list the kinds, every kind unless told others: the names in alphabetical order
// joined by ", " (-f's help: "DT, NN, RF"); the plurals in the order of the state codes as a list
// in words (-f's refusal: "neural nets, decision trees, and random forests"); the predictor texts
// in the order given, the last after " or " ("'DT', 'RF' or 'NN'").
std::string kind_names(std::span<const ModelKind* const> kinds = MODEL_KINDS);
std::string kind_plurals(std::span<const ModelKind* const> kinds = MODEL_KINDS);
std::string kind_predictor_texts(std::span<const ModelKind* const> kinds = MODEL_KINDS);

}  // namespace quvenor::reporting
