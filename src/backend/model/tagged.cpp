/*
 * Recognises tagged dicts by their only key; body relies on single_key for the match and returns a
 * pointer into the given Value, which must outlive it.
 */
#include "backend/model/tagged.hpp"

namespace quvenor::model::tagged {

std::string_view single_key(const core::Value& v) {
    if (!v.is_dict() || v.size() != 1) return {};
    const auto& key = v.as_dict().items().front().first;
    return key.is_str() ? std::string_view(key.as_str()) : std::string_view();
}

const core::Value* body(const core::Value& v, std::string_view tag) {
    return single_key(v) == tag ? &v.as_dict().items().front().second : nullptr;
}

}  // namespace quvenor::model::tagged
