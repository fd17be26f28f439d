// Step not yet wired: ends the run with NotImplementedError.
#include "core/errors.hpp"
#include "frontend/driver/steps.hpp"

namespace quvenor::frontend::driver {

void set_up(DriverRun&, const std::vector<std::string>&) { throw core::NotImplementedError("set_up"); }

}  // namespace quvenor::frontend::driver
