// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void validate_predictor(DriverRun&) { throw core::NotImplementedError("validate_predictor"); }

}  // namespace quvenor::frontend::driver
