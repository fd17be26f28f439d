// Python's conversions and subscripts on template values, as the report filters apply them to
// their arguments (the template language's own operators cover the rest).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "templating/object.hpp"

namespace quvenor::reporting {

using templating::Object;

// int(x) for a float (truncated toward zero; nan and inf fail) or a text (int()'s grammar);
// any other value is returned unchanged.
Object int_coerced(const Object& x);
// The decimal text of int(x) where Python's int() takes x but the integer lies beyond int64, so
// that int_coerced() fails with an OverflowError: a finite float or an integer text of that size.
// None for any other value.
std::optional<std::string> wide_int_text(const Object& x);
// float(x) for an int, a bool or a text (float()'s grammar); any other value unchanged.
Object float_coerced(const Object& x);

// obj[key] as Python subscripts a list, a tuple, a text or a mapping: KeyError, IndexError and
// TypeError with Python's texts; an undefined object is the template language's UndefinedError.
Object subscript(const Object& obj, const Object& key);

// text * count; a count that is no integer is a TypeError.
std::string repeat(std::string_view text, const Object& count);

}  // namespace quvenor::reporting
