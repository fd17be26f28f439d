// The model kinds, one row each: the name that -f takes and the run report records, the title
// the reports print, the code of the model state's `modeltype`, the text the predictor's
// context holds, the stop that -onnx makes of a kind without an ONNX form, whether the kind is
// a network, the compute commands that build it, and what its build leaves. Every layer reads
// its per-kind facts from the row (the data meter's advice, the usage report's label, the
// rigorous build's rebuild, the system meter's tables); the driver adds one build step per kind
// (frontend/driver/build.cpp). Adding a model kind is one row here plus its build step, and the
// test that walks MODEL_KINDS names every layer that lacks it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/command_names.hpp"
#include "core/exit_status.hpp"
#include "core/value.hpp"

namespace quvenor::reporting {

// How a run asked for ONNX of a kind that has no ONNX form ends: its exit status and error text.
struct OnnxStop {
    int status;
    std::string_view text;
};

struct ModelKind {
    std::string_view name;
    std::string_view title;
    int code;
    std::string_view predictor_text;
    std::optional<OnnxStop> onnx_stop;  // none: the kind exports to ONNX
    bool network;
    std::span<const std::string_view> builders;  // the compute commands of a build, in order
    bool model_file;            // a build writes the model file (model.pt)
    bool records_val_accuracy;  // a build records the validation accuracy in the model state

    // The data meter's advice when it recommends the kind.
    std::string advice() const {
        return "We recommend using " + std::string(title) + " -f " + std::string(name) + ".";
    }
    // The activity of a usage report of a run that builds the kind.
    std::string usage_label() const { return "build_" + std::string(name); }
};

namespace detail {
namespace names = core::commands::names;
inline constexpr std::string_view DT_BUILDERS[] = {names::BUILD_ME_CLASSIFIER};
inline constexpr std::string_view RF_BUILDERS[] = {names::MEASURED_XGBOOST};
// A network is grown, then primed.
inline constexpr std::string_view NN_BUILDERS[] = {names::AUTOSIZING_THERMAL_NN, names::TRAIN_PYTORCH_SIGMOID};
}  // namespace detail

// The minimum-effort energy-threshold classifier; its model file is its generated source, and its
// validation accuracy is scored anew wherever it is needed.
inline constexpr ModelKind DT{
    "DT", "Decision Tree", 2, "'DT'",
    OnnxStop{core::exit_status::ONNX_FOR_DT, "Error: ONNX cannot model decision trees. Specify -f NN."},
    false, detail::DT_BUILDERS, true, false};
// Boosted trees, whose tables live in the model state.
inline constexpr ModelKind RF{
    "RF", "Random Forest", 3, "'RF'",
    OnnxStop{core::exit_status::ONNX_FOR_RF, "ONNX not supported for XGBoost models currently"},
    false, detail::RF_BUILDERS, false, true};
// A network.
inline constexpr ModelKind NN{"NN", "Neural Network", 1, "'NN'", std::nullopt, true, detail::NN_BUILDERS, true, true};

inline constexpr std::array<const ModelKind*, 3> MODEL_KINDS{&DT, &RF, &NN};

// The kind a run builds when -f does not say, and the one it builds instead when the boosted-tree
// library cannot be loaded.
inline constexpr const ModelKind* DEFAULT_MODEL_KIND = &RF;
inline constexpr const ModelKind* DEFAULT_MODEL_KIND_WITHOUT_XGBOOST = &NN;

namespace detail {
template <class Matches>
const ModelKind* find_kind(Matches matches) {
    for (const ModelKind* kind : MODEL_KINDS) {
        if (matches(*kind)) return kind;
    }
    return nullptr;
}
}  // namespace detail

// The row of that name or nullptr.
inline const ModelKind* kind_named(std::string_view name) {
    return detail::find_kind([name](const ModelKind& k) { return k.name == name; });
}
// The row whose code equals `modeltype` (Python's equality) or nullptr.
inline const ModelKind* kind_of_code(const core::Value& modeltype) {
    return detail::find_kind([&modeltype](const ModelKind& k) { return modeltype == core::Value(k.code); });
}
// The row whose predictor text is `text` or nullptr.
inline const ModelKind* kind_of_predictor_text(std::string_view text) {
    return detail::find_kind([text](const ModelKind& k) { return k.predictor_text == text; });
}

}  // namespace quvenor::reporting
