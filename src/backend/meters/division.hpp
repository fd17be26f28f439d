// Division with Python's failure for a zero divisor, where C++ would quietly give inf or nan.
#pragma once

#include "core/errors.hpp"

namespace quvenor::meters {

// a / b; a zero b is a ZeroDivisionError "float division by zero".
inline double divide(double a, double b) {
    if (b == 0) throw core::ZeroDivisionError("float division by zero");
    return a / b;
}

}  // namespace quvenor::meters
