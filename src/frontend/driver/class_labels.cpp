#include "frontend/driver/class_labels.hpp"

#include <algorithm>
#include <vector>

#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::frontend::driver {

namespace {

// The sort key of a (label, class id) pair: its class id.
std::int64_t class_id(const core::Dict::Item& pair) { return pair.second.as_int(); }

}  // namespace

core::Value confusion_matrix_labels(const std::string& classmap, std::int64_t n_classes) {
    core::List labels;
    // Without a class mapping the labels are the class ids themselves, as texts.
    if (classmap == "{}") {
        for (std::int64_t id = 0; id < n_classes; ++id) labels.emplace_back(std::to_string(id));
        return labels;
    }
    // The mapping's labels by ascending class id; the stable sort keeps ties in mapping order.
    const core::Value mapping = core::py::literal_eval(classmap);
    if (!mapping.is_dict()) throw core::ValueError("class mapping is not a mapping: " + classmap);
    std::vector<core::Dict::Item> pairs(mapping.as_dict().begin(), mapping.as_dict().end());
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const core::Dict::Item& a, const core::Dict::Item& b) { return class_id(a) < class_id(b); });
    for (const core::Dict::Item& pair : pairs) labels.push_back(pair.first);
    return labels;
}

}  // namespace quvenor::frontend::driver
