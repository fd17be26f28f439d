// The state file: {"format": "okt", "version": 1, "fields": {<the 46 fields in order>}}, one line
// of JSON with each field in the file form of backend/model/state_codec.hpp.
#include <string>
#include <string_view>

#include "backend/model/oktmodel.hpp"
#include "backend/model/state_codec.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::model {
namespace {

constexpr std::string_view kFormat = "okt";
// save writes this number and read_fields accepts no other; the message in read_fields spells out
// the 1, so it has to change with the constant.
constexpr int kVersion = 1;

// The fields `load` copies, in its order.
constexpr std::string_view kCopied[] = {
    "datafiles", "templates", "pcatrue", "sklearn_obj", "modeltype", "model", "systemmeter",
    "list_of_cols_to_normalize", "pca_mean", "components", "whiten", "explained_variance", "mappings",
    "n_components", "accuracy", "n_classes", "target_acc", "numthresholds", "attribute_rank", "train_perc",
    "test_perc", "measurement_dict", "system_meter_dict", "train_capacity_result", "MEC", "capacity_utilized",
    "RF_importance_ranking", "xgb_str", "xgb_version", "val_accuracy", "default_label", "energy_thresholds",
    "leaf_labels", "start_label", "n_boosters", "w_h", "b_h", "w_o", "b_o", "n_output_logits",
    "split_vals_dict", "split_feats_dict", "yes_children_dict", "logits_dict",
};
// Pins the length of the list, so a name dropped or added by accident stops the build; an intended
// change updates the number as well.
static_assert(std::size(kCopied) == 44);

// Never returns, which is what lets read_fields use its pointers after a failed check has been
// sent here.
[[noreturn]] void not_a_state(const std::string& path, const std::string& why) {
    throw core::UnpicklingError(core::py::repr_str(path) + " is not a model state file: " + why);
}

// The stored fields of a state file's text, decoded.
core::Dict read_fields(const std::string& path, const std::string& text) {
    core::Value doc;
    try {
        doc = core::json::parse(text);
    } catch (const core::ValueError& e) {
        not_a_state(path, e.what());
    }
    // A document that is not a dict leaves format null, and the test below then stops before it
    // asks for a text or a size. Three entries in all, together with the lookups of version and
    // fields further down, mean that no other key is accepted.
    const core::Value* format = doc.is_dict() ? doc.find("format") : nullptr;
    if (format == nullptr || !format->is_str() || format->as_str() != kFormat || doc.size() != 3) {
        not_a_state(path, "it does not hold {\"format\": \"okt\", \"version\": ..., \"fields\": ...}");
    }
    const core::Value* version = doc.find("version");
    if (version == nullptr || !version->is_int() || version->as_int() != kVersion) {
        not_a_state(path, "version " + (version ? core::py::repr(*version) : "None") + " is not the supported 1");
    }
    const core::Value* fields = doc.find("fields");
    if (fields == nullptr || !fields->is_dict()) not_a_state(path, "its fields are not a dict");
    core::Dict decoded;
    for (const auto& [name, stored] : fields->as_dict()) {
        // The try sits inside the loop so that the message can name the field whose stored form is
        // wrong. Names that load does not ask for are decoded too, and a fault in one of them also
        // refuses the file.
        try {
            decoded.set(name, state_codec::decode(stored));
        } catch (const core::ValueError& e) {
            not_a_state(path, "field " + core::py::repr(name) + ": " + e.what());
        }
    }
    return decoded;
}

// Finds a field's member pointer by its name, or null for an unknown one. load applies the result
// directly, so each name in kCopied must also be listed in OKTModel::fields().
core::Value OKTModel::*member_of(std::string_view name) {
    for (const auto& field : OKTModel::fields()) {
        if (field.name == name) return field.member;
    }
    return nullptr;
}

}  // namespace

// Writes each entry of fields(), also those that load does not copy back. The whole text is built
// before the write starts, so a failure while encoding does not touch an existing file.
void OKTModel::save() const {
    core::log::root().info("Saving OKTState with filename: " + core::py::str(filename));
    core::Dict stored;
    for (const auto& field : fields()) stored.set(core::Value(field.name), state_codec::encode(this->*field.member));
    core::Value doc = core::Value::dict(
        {{"format", core::Value(kFormat)}, {"version", kVersion}, {"fields", core::Value(std::move(stored))}});
    core::files::write_file_atomic(filename.as_str(), core::json::dumps(doc));
}

void OKTModel::load() {
    core::log::root().info("Loading OKTState with filename: " + core::py::str(filename));
    const std::string& path = filename.as_str();
    // Reading and decoding finish before the first member is assigned, so an unreadable or
    // malformed file leaves the object as it was. A missing field is noticed only in the loop,
    // when the fields before it in kCopied have already been replaced.
    core::Dict stored = read_fields(path, core::files::read_file(path));
    for (std::string_view name : kCopied) {
        const core::Value* value = stored.find(core::Value(name));
        if (value == nullptr) {
            throw core::AttributeError("'OKTModel' object has no attribute '" + std::string(name) + "'");
        }
        this->*member_of(name) = *value;
    }
}

// Works on the text alone and does not look at the disk. "net.pt" gives "model.okt", and
// "out//net.pt" gives "out/model.okt" because the folder "out//" is cut after its last character
// that is not a slash.
std::string state_path_beside(std::string_view path) {
    constexpr std::string_view name = "model.okt";
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(name);
    // os.path.dirname: trailing slashes go, unless the folder is the root itself.
    std::string_view folder = path.substr(0, slash + 1);
    auto last = folder.find_last_not_of('/');
    // A folder made of slashes only is kept whole: "/net.pt" gives the folder "/", which already
    // ends in a slash, so the result is "/model.okt".
    folder = last == std::string_view::npos ? folder : folder.substr(0, last + 1);
    return std::string(folder) + (folder.back() == '/' ? "" : "/") + std::string(name);
}

}  // namespace quvenor::model
