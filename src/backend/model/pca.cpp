/*
 * Converts a tagged projection to a PCA and back. from_value works from the outside in: the tag,
 * the exact set of attributes, the kind of each, then the shapes against one another, so a later
 * check can rely on the earlier ones. to_value adds no checks of its own and writes the fields as
 * they stand. The state codec chains the two to get a projection's canonical form, so the
 * attribute order in to_value is part of that form.
 */
#include "backend/model/pca.hpp"

#include <string>

#include "backend/model/tagged.hpp"
#include "core/errors.hpp"

namespace quvenor::model {
namespace {

// The same five names that to_value writes; from_value also takes the expected dict size from this
// list, so the two must change together.
constexpr const char* kAttributes[] = {"mean_", "components_", "n_components_", "whiten", "explained_variance_"};

// Accepts float32 as well as float64 and leaves the dtype as stored, so a float32 projection is
// not widened on its way through.
NdArray float_array(const core::Value& body, const char* name, std::size_t ndim) {
    NdArray a = NdArray::from_value(body[name]);
    if (a.ndim() != ndim || (a.dtype() != DType::Float64 && a.dtype() != DType::Float32)) {
        throw core::ValueError(std::string("the projection's ") + name + " must be a " + std::to_string(ndim) +
                               "-dimensional float array");
    }
    return a;
}

}  // namespace

PCA PCA::from_value(const core::Value& v) {
    const core::Value* outline = tagged::body(v, TAG);
    if (outline == nullptr) throw core::ValueError("not a tagged projection");
    const core::Value& body = *outline;
    // Equal size plus every name present also rules out extra keys: five distinct names fill a
    // dict of five.
    bool complete = body.is_dict() && body.size() == std::size(kAttributes);
    for (const char* name : kAttributes) complete = complete && body.contains(name);
    if (!complete) {
        throw core::ValueError(
            "a projection must hold exactly mean_, components_, n_components_, whiten and explained_variance_");
    }
    const core::Value& k = body["n_components_"];
    const core::Value& whiten = body["whiten"];
    if (!k.is_int() || k.as_int() < 0) throw core::ValueError("the projection's n_components_ must be a count");
    if (!whiten.is_bool()) throw core::ValueError("the projection's whiten must be True or False");
    PCA pca{float_array(body, "mean_", 1), float_array(body, "components_", 2), k.as_int(), whiten.as_bool(),
            float_array(body, "explained_variance_", 1)};
    // The count is known to be non-negative, so the cast keeps its value, and the ndim checks make
    // shape()[0] and shape()[1] valid. With a count of 2 and a mean_ of 5 values, components_ must
    // be 2 by 5 and explained_variance_ must hold 2.
    const auto count = static_cast<std::size_t>(pca.n_components_);
    if (pca.components_.shape()[0] != count || pca.components_.shape()[1] != pca.mean_.size() ||
        pca.explained_variance_.size() != count) {
        throw core::ValueError("the projection's shapes do not fit: " + std::to_string(count) +
                               " components need components_ of " + std::to_string(count) + " rows of " +
                               std::to_string(pca.mean_.size()) + " and as many explained variances");
    }
    return pca;
}

core::Value PCA::to_value() const {
    core::Value body = core::Value::dict({{"mean_", mean_.to_value()},
                                          {"components_", components_.to_value()},
                                          {"n_components_", core::Value(n_components_)},
                                          {"whiten", core::Value(whiten)},
                                          {"explained_variance_", explained_variance_.to_value()}});
    return core::Value::dict({{core::Value(TAG), std::move(body)}});
}

}  // namespace quvenor::model
