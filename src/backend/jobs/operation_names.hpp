// The backend's operations by their remote method's name: ops::capacity, ops::buildModel, ...
// (backend/jobs/operations.def). Only the files that name an operation include this header, so
// that a row changed recompiles those alone.
#pragma once

#include "backend/jobs/operations.hpp"

namespace quvenor::jobs::ops {

#define QUVENOR_OPERATION(method, ...) extern const Operation method;
#include "backend/jobs/operations.def"
#undef QUVENOR_OPERATION

}  // namespace quvenor::jobs::ops
