// The recommendation texts of the data meter section.
#include "frontend/driver/recommendations.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/pytext.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::driver {

namespace {

// The key of a flag in the recommended mapping and the note it brings when set.
struct FlagAdvice {
    const char* flag;
    const char* text;
};
// Notes are appended in the order of this table.
constexpr FlagAdvice FLAG_ADVICE[] = {
    {"rank_attributes",
     "If predictor accuracy is insufficient, try using the option -rank to automatically select the important "
     "attributes."},
    {"try_dash_O_to_improve_tpr_minority_class",
     "If TPR of your minority class is important, try using the option -O to optimize its TPR. I.e.  -O myclass"},
    {"balance_to_improve_tpr_of_all_classes",
     "If TPR of all classes are important and your data is unbalanced, try using the option -balance to improve all "
     "TPRs."},
};

constexpr const char* EFFORT_ADVICE =
    "If predictor accuracy is insufficient, try using the effort option -e with a value of 5 or more to increase "
    "training time.";

// Gives a reference into the mapping itself, so that what add_recommendations appends to the notes
// lands in the caller's document.
core::Value& member(core::Value& mapping, const char* key) {
    core::Value* found = mapping.as_dict().find(core::Value(key));
    if (found == nullptr) throw core::KeyError(core::py::repr_str(key));
    return *found;
}

const core::Value& member(const core::Value& mapping, const char* key) {
    return mapping.as_dict().at(core::Value(key));
}

// A flag's text, lower-cased as Python's str.lower() does for the ASCII letters it holds.
bool flag_set(const core::Value& recommended, const char* flag) {
    const core::Value& value = member(recommended, flag);
    if (!value.is_str()) {
        throw core::TypeError(std::string("'") + value.type_name() + "' object has no attribute 'lower'");
    }
    std::string text = value.as_str();
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // "True" and "TRUE" count as set; other texts, the empty one included, count as not set.
    return text == "true";
}

}  // namespace

void add_recommendations(core::Value& datameter, std::int64_t effort) {
    const core::Value recommended = datameter.get(core::Value("recommended"));
    // Leaving here comes before the notes are looked up, so a document without recommendations
    // needs no notes list.
    if (!recommended.truthy()) return;
    core::Value& notes = member(member(datameter, "recommendations"), "notes");
    const core::Value& model = member(recommended, "model");
    // At most one model note is added; a model that matches no kind's name gets none and is not an
    // error.
    for (const reporting::ModelKind* kind : reporting::MODEL_KINDS) {
        if (model == core::Value(std::string(kind->name))) {
            notes.append(core::Value(kind->advice()));
            break;
        }
    }
    // Each flag of the table must be present as text, even when it is not set, because flag_set
    // throws otherwise.
    for (const FlagAdvice& advice : FLAG_ADVICE) {
        if (flag_set(recommended, advice.flag)) notes.append(core::Value(advice.text));
    }
    // An effort of 2 already goes without this note, although the text suggests 5 or more.
    if (effort == 1) notes.append(core::Value(EFFORT_ADVICE));
}

}  // namespace quvenor::frontend::driver
