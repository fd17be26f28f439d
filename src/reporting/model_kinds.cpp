/*
 * Builds the table of model kinds by including one list of rows several times, each time with a
 * macro that takes from a row what that step needs. The early passes bring in the names the rows
 * use and give each kind an array of builder commands; the next defines the ModelKind objects,
 * which point at those arrays; the last collects their addresses in row order. The lookups scan
 * that table for the first match, and the listing functions sort a copy of the kinds they are
 * given and join one text per kind.
 */
#include "reporting/model_kinds.hpp"

#include <algorithm>
#include <vector>

#include "core/commands.hpp"
#include "core/exit_status.hpp"

// The statuses and the builder commands the rows name.
#define ONNX_STOP(status, text) QUVENOR_EXIT_STATUSES(status)
#define NO_ONNX_STOP
#define QUVENOR_MODEL_KIND(name, title, plural, code, usage_place, onnx_stop, network, model_file, \
                           records, ...)                                                           \
    onnx_stop QUVENOR_COMMAND_NAMES(__VA_ARGS__)
#include "reporting/model_kinds.def"
#undef QUVENOR_MODEL_KIND
#undef NO_ONNX_STOP
#undef ONNX_STOP

namespace quvenor::reporting {

namespace {

// Each kind's builder commands.
namespace builders {
using namespace core::commands::names;
// These arrays bear the same names as the ModelKind objects below, so they need a namespace of
// their own.
#define QUVENOR_MODEL_KIND(name, title, plural, code, usage_place, onnx_stop, network, model_file, \
                           records, ...)                                                           \
    constexpr const char* name[] = {__VA_ARGS__};
#include "reporting/model_kinds.def"
#undef QUVENOR_MODEL_KIND
}  // namespace builders

}  // namespace

// OnnxStop keeps a reference, so the row is tied to the exit status object itself and not to a
// copy of its number.
#define ONNX_STOP(status, text) OnnxStop{core::exit_status::status, text}
#define NO_ONNX_STOP std::nullopt
// The values are positional and must follow the field order of ModelKind. For RF, the joined
// literals give the predictor text 'RF' with its quotes.
#define QUVENOR_MODEL_KIND(name, title, plural, code, usage_place, onnx_stop, network, model_file, \
                           records, ...)                                                           \
    constexpr ModelKind name{#name,          title,       plural,    code,                         \
                             "'" #name "'",  usage_place, onnx_stop, network,                      \
                             builders::name, model_file,  records};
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

// The kinds given in the order `before` gives, each as `text` gives it, joined by `separator` but the
// last, which follows `last`.
template <class Before, class Text>
std::string listed(std::span<const ModelKind* const> given, Before before, Text text, std::string_view separator,
                   std::string_view last) {
    std::vector<const ModelKind*> kinds(given.begin(), given.end());
    // Stable, so kinds that compare equal keep their given order; kind_predictor_texts depends on
    // this.
    std::stable_sort(kinds.begin(), kinds.end(), before);
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // With three kinds, i = 1 takes `separator` and i = 2 takes `last`; with two, `last` alone
        // is used. An empty list gives an empty text.
        if (i > 0) out += i + 1 < kinds.size() ? separator : last;
        out += text(*kinds[i]);
    }
    return out;
}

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

std::string kind_names(std::span<const ModelKind* const> kinds) {
    return listed(kinds, [](const ModelKind* a, const ModelKind* b) { return a->name < b->name; },
                  [](const ModelKind& k) { return k.name; }, ", ", ", ");
}

std::string kind_plurals(std::span<const ModelKind* const> kinds) {
    return listed(kinds, [](const ModelKind* a, const ModelKind* b) { return a->code < b->code; },
                  [](const ModelKind& k) { return k.plural; }, ", ", ", and ");
}

std::string kind_predictor_texts(std::span<const ModelKind* const> kinds) {
    // A comparison that is never true makes the stable sort keep the given order.
    return listed(kinds, [](const ModelKind*, const ModelKind*) { return false; },
                  [](const ModelKind& k) { return k.predictor_text; }, ", ", " or ");
}

}  // namespace quvenor::reporting
