// Python's operators on run-time values: truth, equality, order, arithmetic and membership.
#pragma once

#include "templating/object.hpp"

namespace quvenor::templating {

bool truthy(const Object& v);
bool equals(const Object& a, const Object& b);
// TypeError "unhashable type: 'list'" for values that cannot be dict keys.
void check_hashable(const Object& key);

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };
bool compare(CompareOp op, const Object& a, const Object& b);
// `item in container`.
bool contains(const Object& container, const Object& item);

enum class BinaryOp { Add, Sub, Mul, Div, FloorDiv, Mod, Pow };
Object binary(BinaryOp op, const Object& a, const Object& b);
Object negate(const Object& v);
Object positive(const Object& v);

}  // namespace quvenor::templating
