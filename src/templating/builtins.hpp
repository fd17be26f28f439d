// The global functions every environment starts with.
#pragma once

#include "templating/object.hpp"

namespace quvenor::templating {

// Python's range(stop) / range(start, stop[, step]).
Object builtin_range();

}  // namespace quvenor::templating
