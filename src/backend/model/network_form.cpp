/*
 * Validates a tagged network and rebuilds it in canonical form. checked_network walks the layers
 * in order and passes each Linear one to checked_linear, which reads its widths and has tensor
 * check weight and bias. An optional width travels along the walk, so that each Linear layer can
 * be compared with the one before it. The first fault ends the walk with a ValueError, so a caller
 * gets a complete network or none.
 */
#include "backend/model/network_form.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "backend/model/ndarray.hpp"
#include "backend/model/tagged.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::model {
namespace {

// Being noreturn lets callers end a branch with this call, as the catch block in tensor does. The
// position counts from zero and includes ReLU layers.
[[noreturn]] void fail(std::size_t position, const std::string& what) {
    throw core::ValueError("network layer " + std::to_string(position) + ": " + what);
}

// Equal sizes plus the presence of each listed key rule out extra keys, since dict keys are
// unique.
bool has_exactly(const core::Value& layer, std::initializer_list<const char*> keys) {
    if (layer.size() != keys.size()) return false;
    for (const char* key : keys) {
        if (!layer.contains(key)) return false;
    }
    return true;
}

std::int64_t width(const core::Value& layer, const char* name, std::size_t position) {
    const core::Value& w = layer[name];
    if (!w.is_int() || w.as_int() < 1) fail(position, std::string(name) + " must be a count, not " + core::py::repr(w));
    return w.as_int();
}

// The tensor `name` of a layer, float32 or float64, of one of the `allowed` shapes.
NdArray tensor(const core::Value& layer, const char* name, std::size_t position, const std::vector<Shape>& allowed,
               const std::string& shape_text) {
    // The lambda lets t be initialized in one step, as NdArray has no default constructor, while
    // an array error is raised again with the layer and tensor named.
    NdArray t = [&] {
        try {
            return NdArray::from_value(layer[name]);
        } catch (const core::ValueError& e) {
            fail(position, std::string(name) + ": " + e.what());
        }
    }();
    if (t.dtype() != DType::Float32 && t.dtype() != DType::Float64) {
        fail(position, std::string(name) + " must be float32 or float64, not " + std::string(dtype_name(t.dtype())));
    }
    // from_value only proves that the data fill the stated shape. Shapes [6] and [2, 3] both hold
    // six values, so the exact shape is compared here.
    if (std::find(allowed.begin(), allowed.end(), t.shape()) == allowed.end()) {
        fail(position, std::string(name) + " must be of shape " + shape_text);
    }
    return t;
}

core::Value checked_linear(const core::Value& layer, std::size_t position, std::optional<std::int64_t>& width_in) {
    if (!has_exactly(layer, {"kind", "in_features", "out_features", "weight", "bias"})) {
        fail(position, "a Linear layer holds exactly kind, in_features, out_features, weight and bias");
    }
    std::int64_t in = width(layer, "in_features", position);
    std::int64_t out = width(layer, "out_features", position);
    // width_in is empty until the first Linear layer, which may therefore take any input width.
    // After a 4 to 8 layer it holds 8, and a next Linear layer with in_features 4 fails.
    if (width_in && *width_in != in) {
        fail(position, "in_features is " + std::to_string(in) + " but the layers before give " +
                           std::to_string(*width_in) + " values");
    }
    width_in = out;
    const auto rows = static_cast<std::size_t>(out);
    const auto cols = static_cast<std::size_t>(in);
    // Rows are outputs and columns are inputs: in_features 4 and out_features 8 require a weight
    // of shape [8, 4].
    NdArray weight = tensor(layer, "weight", position, {{rows, cols}},
                            "[" + std::to_string(out) + ", " + std::to_string(in) + "]");
    // A single output may have a bias of no dimension.
    NdArray bias = out == 1 ? tensor(layer, "bias", position, {{rows}, {}}, "[1] or []")
                            : tensor(layer, "bias", position, {{rows}}, "[" + std::to_string(out) + "]");
    // The layer is rebuilt rather than passed through, which fixes the key order and takes the
    // tensor data as converted by NdArray.
    return core::Value::dict({{"kind", "Linear"},
                              {"in_features", in},
                              {"out_features", out},
                              {"weight", weight.to_value()},
                              {"bias", bias.to_value()}});
}

}  // namespace

core::Value checked_network(const core::Value& v) {
    const core::Value* body = tagged::body(v, NETWORK_TAG);
    if (body == nullptr) throw core::ValueError("not a tagged network");
    if (!body->is_dict() || body->size() != 1 || !body->contains("layers") || !(*body)["layers"].is_list()) {
        throw core::ValueError("a network must hold exactly a list of layers");
    }
    const core::List& layers = (*body)["layers"].as_list();
    if (layers.empty()) throw core::ValueError("a network needs at least one layer");
    core::List checked;
    std::optional<std::int64_t> width_in;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const core::Value& layer = layers[i];
        // find is called only on a dict; anything else yields a null kind and fails on the next
        // line with the same message.
        const core::Value* kind = layer.is_dict() ? layer.find("kind") : nullptr;
        if (kind == nullptr || !kind->is_str()) fail(i, "a layer must be a dict with its kind");
        if (kind->as_str() == "Linear") {
            checked.push_back(checked_linear(layer, i, width_in));
        } else if (kind->as_str() == "ReLU") {
            // ReLU keeps the number of values, so width_in is left alone and the Linear layers on
            // both sides must still chain.
            if (layer.size() != 1) fail(i, "a ReLU layer holds only its kind");
            checked.push_back(core::Value::dict({{"kind", "ReLU"}}));
        } else {
            fail(i, "unknown layer kind " + core::py::repr(*kind) + " (Linear or ReLU)");
        }
    }
    return core::Value::dict(
        {{core::Value(NETWORK_TAG), core::Value::dict({{"layers", core::Value(std::move(checked))}})}});
}

}  // namespace quvenor::model
