// The model kinds, one row each: the name that -f takes and the run report records, the title
// the reports print, the code of the model state's `modeltype`, the text the predictor's
// context holds, the stop that -onnx makes of a kind without an ONNX form, and whether the kind
// is a network. The driver adds one build step per kind (frontend/driver/build.cpp). Adding a
// model kind is one row here plus its build step.
#pragma once

#include <array>
#include <optional>
#include <string_view>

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
};

// The minimum-effort energy-threshold classifier.
inline constexpr ModelKind DT{"DT", "Decision Tree", 2, "'DT'",
                              OnnxStop{52, "Error: ONNX cannot model decision trees. Specify -f NN."}, false};
// Boosted trees.
inline constexpr ModelKind RF{"RF", "Random Forest", 3, "'RF'",
                              OnnxStop{65, "ONNX not supported for XGBoost models currently"}, false};
// A network.
inline constexpr ModelKind NN{"NN", "Neural Network", 1, "'NN'", std::nullopt, true};

inline constexpr std::array<const ModelKind*, 3> MODEL_KINDS{&DT, &RF, &NN};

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
