// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void write_predictor_files(DriverRun&) { throw core::NotImplementedError("write_predictor_files"); }

}  // namespace quvenor::frontend::driver
