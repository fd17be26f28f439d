#include "frontend/driver/run_state.hpp"

#include "frontend/args.hpp"

namespace quvenor::frontend::driver {

DriverRun::DriverRun(const Platform& platform_, const boot::StartUp& start)
    : platform(platform_),
      files(start.files),
      DEFAULTMODEL(start.DEFAULTMODEL),
      options_held(std::make_unique<options::Args>()),
      ARGS(*options_held) {}

DriverRun::~DriverRun() = default;

}  // namespace quvenor::frontend::driver
