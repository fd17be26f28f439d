// Reading values: attributes, items, slices, iteration and length, with Jinja's rules.
#pragma once

#include "templating/object.hpp"

namespace quvenor::templating {

// `x.name`: the attribute (whitelisted methods only), else the item, else Undefined.
Object get_attribute(const Object& obj, std::string_view name);
// `x[key]`: the item, else for a text key the attribute, else Undefined.
Object get_item(const Object& obj, const Object& key);
// `x[start:stop:step]`; None stands for a missing bound.
Object get_slice(const Object& obj, const Object& start, const Object& stop, const Object& step);

// Python's iter(x) materialised; TypeError "'int' object is not iterable".
ObjectList iterate(const Object& v);
// len(x); TypeError "object of type 'int' has no len()".
std::size_t length(const Object& v);

}  // namespace quvenor::templating
