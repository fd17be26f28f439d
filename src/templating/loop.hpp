// State of one `for` loop, read through the `loop` variable.
#pragma once

#include <cstddef>

#include "templating/object.hpp"

namespace quvenor::templating {

struct LoopState {
    ObjectList items;
    std::size_t index0 = 0;
    bool changed_called = false;
    ObjectList last_changed;

    std::size_t length() const noexcept { return items.size(); }
};

// `loop.<name>`: the attribute, or nullopt when a loop has no such attribute.
std::optional<Object> loop_attribute(const Object& loop, std::string_view name);

}  // namespace quvenor::templating
