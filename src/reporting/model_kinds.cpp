#include "reporting/model_kinds.hpp"

#include "core/command_names.hpp"
#include "core/exit_status.hpp"

namespace quvenor::reporting {

namespace {

namespace names = core::commands::names;

#define QUVENOR_MODEL_KIND(name, title, code, usage_place, onnx_stop, network, model_file, records, ...) \
    constexpr std::string_view name##_BUILDERS[] = {__VA_ARGS__};
#include "reporting/model_kinds.def"
#undef QUVENOR_MODEL_KIND

}  // namespace

#define ONNX_STOP(status, text) OnnxStop{core::exit_status::status, text}
#define NO_ONNX_STOP std::nullopt
#define QUVENOR_MODEL_KIND(name, title, code, usage_place, onnx_stop, network, model_file, records, ...)       \
    constexpr ModelKind name{#name,    title,   code,       "'" #name "'", usage_place, onnx_stop, network, \
                             name##_BUILDERS, model_file, records};
#include "reporting/model_kinds.def"
#undef QUVENOR_MODEL_KIND
#undef NO_ONNX_STOP
#undef ONNX_STOP

namespace {

#define QUVENOR_MODEL_KIND(name, ...) &name,
constexpr const ModelKind* kRows[] = {
#include "reporting/model_kinds.def"
};
#undef QUVENOR_MODEL_KIND

template <class Matches>
const ModelKind* find_kind(Matches matches) {
    for (const ModelKind* kind : MODEL_KINDS) {
        if (matches(*kind)) return kind;
    }
    return nullptr;
}

}  // namespace

constexpr std::span<const ModelKind* const> MODEL_KINDS{kRows};

const ModelKind* kind_named(std::string_view name) {
    return find_kind([name](const ModelKind& k) { return k.name == name; });
}

const ModelKind* kind_of_code(const core::Value& modeltype) {
    return find_kind([&modeltype](const ModelKind& k) { return modeltype == core::Value(k.code); });
}

const ModelKind* kind_of_predictor_text(std::string_view text) {
    return find_kind([text](const ModelKind& k) { return k.predictor_text == text; });
}

}  // namespace quvenor::reporting
