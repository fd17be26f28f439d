// A fitted principal-component projection as the model state records it: the tagged Value
//     {"__pca__": {"mean_": <array>, "components_": <array>, "n_components_": k, "whiten": false,
//                  "explained_variance_": <array>}}
// with scikit-learn's attribute names. It maps a row x to (x - mean_) times the transpose of
// components_, each result divided by the square root of its explained variance when whitening.
#pragma once

#include <cstdint>
#include <string_view>

#include "backend/model/ndarray.hpp"
#include "core/value.hpp"

namespace quvenor::model {

struct PCA {
    static constexpr std::string_view TAG = "__pca__";

    NdArray mean_;                // one value per input column
    NdArray components_;          // n_components_ rows, one column per input column
    std::int64_t n_components_;
    bool whiten;
    NdArray explained_variance_;  // one value per component

    // The projection a tagged Value holds. A ValueError names what is wrong: the outline, an
    // attribute missing or of the wrong kind, shapes that do not fit together.
    static PCA from_value(const core::Value& v);
    core::Value to_value() const;
};

}  // namespace quvenor::model
