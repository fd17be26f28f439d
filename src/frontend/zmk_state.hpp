// The driver module's state: constants fixed at start-up, the run's temporary file names, its
// debug channel and report-engine object.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/value.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::frontend::zmk_state {

inline constexpr std::int64_t MAXEFFORT = 100;
inline const core::Value MINVERSION = core::Value(0.991);
inline const core::Value MAXVERSION = core::Value(1.0);

// The kind a run builds unless -f says (reporting::DEFAULT_MODEL_KIND, or the kind without the
// boosted-tree library when that cannot be used).
extern const reporting::ModelKind* DEFAULTMODEL;
// HHMMSS and six microsecond digits of one local-time reading at start-up.
extern std::string timestamp;
extern std::string cleanfile;  // "clean" + timestamp + ".csv"
extern std::string stubfile;   // "stub" + timestamp + ".py"

// Set by the driver: when the run's work began (seconds since the epoch) and the process's words
// with "quvenor" as the first.
extern double starttime;
extern std::vector<std::string> sysargs;
// Set by the driver: the output stream the spinner draws on (standard output as the run found
// it), the number of seeds of a rigorous build, and the printed predictor section.
extern std::ostream* sysstdout;
extern std::int64_t numseeds;
extern std::string systemmeter;

// The driver module's debug channel, "zmk".
core::log::Logger& logger();

// The stamp of a local time of day: hours, minutes, seconds and microseconds, no separators.
std::string make_timestamp(std::int64_t micros_since_epoch);

// Fixes the time stamp and the file names from the current local time.
void set_up();

}  // namespace quvenor::frontend::zmk_state
