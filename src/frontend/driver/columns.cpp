// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void select_columns(DriverRun&) { throw core::NotImplementedError("select_columns"); }

}  // namespace quvenor::frontend::driver
