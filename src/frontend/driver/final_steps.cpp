// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void write_final_predictor(DriverRun&) { throw core::NotImplementedError("write_final_predictor"); }

void measure_bias(DriverRun&) { throw core::NotImplementedError("measure_bias"); }

void package_executable(DriverRun&) { throw core::NotImplementedError("package_executable"); }

}  // namespace quvenor::frontend::driver
