// The driver module's constants and its debug channel. What one run carries lives in the run
// (driver/run_state.hpp).
#pragma once

#include <cstdint>

#include "core/log.hpp"
#include "core/value.hpp"

namespace quvenor::frontend::zmk_state {

inline constexpr std::int64_t MAXEFFORT = 100;
inline const core::Value MINVERSION = core::Value(0.991);
inline const core::Value MAXVERSION = core::Value(1.0);

// The driver module's debug channel, "zmk".
core::log::Logger& logger();

}  // namespace quvenor::frontend::zmk_state
