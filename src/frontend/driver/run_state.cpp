/*
 * Builds the run's state around one heap-held Args and hands out its option groups by type,
 * keeping the full definition of Args out of the header.
 */
#include "frontend/driver/run_state.hpp"

#include "frontend/args.hpp"

namespace quvenor::frontend::driver {

// `platform` is kept by reference, so it must outlive the run; ARGS binds to `*options_held`,
// which the header therefore declares first.
DriverRun::DriverRun(const Platform& platform_, const boot::StartUp& start)
    : platform(platform_),
      files(start.files),
      DEFAULTMODEL(start.DEFAULTMODEL),
      options_held(std::make_unique<options::Args>()),
      ARGS(*options_held) {}

// Defined here because unique_ptr's deleter needs Args complete.
DriverRun::~DriverRun() = default;

template <class Group>
Group& DriverRun::group() {
    return ARGS;
}

template <class Group>
const Group& DriverRun::group() const {
    // A const run does not make ARGS const, being a reference; the return type does.
    return ARGS;
}

// Every group of Args, each named once.
#define QUVENOR_OPTION_GROUP(Group)                              \
    template options::Group& DriverRun::group<options::Group>(); \
    template const options::Group& DriverRun::group<options::Group>() const;
// The template bodies are visible only here, so a group left out fails at link time in its
// callers.
QUVENOR_OPTION_GROUP(TableOptions)
QUVENOR_OPTION_GROUP(BuildOptions)
QUVENOR_OPTION_GROUP(ReportOptions)
QUVENOR_OPTION_GROUP(ServiceOptions)
QUVENOR_OPTION_GROUP(BiasOptions)
#undef QUVENOR_OPTION_GROUP

}  // namespace quvenor::frontend::driver
