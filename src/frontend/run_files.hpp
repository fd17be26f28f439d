// The run's two temporary files in the current folder, named from one local-time reading at
// start-up: the cleaned table and the predictor stub written before validation.
#pragma once

#include <cstdint>
#include <string>

namespace quvenor::frontend {

struct RunFiles {
    std::string cleanfile;  // "clean" + stamp + ".csv"
    std::string stubfile;   // "stub" + stamp + ".py"

    // The names of a run started at `micros_since_epoch`; the stamp is that moment's local time of
    // day as hours, minutes, seconds and six microsecond digits, no separators.
    static RunFiles at(std::int64_t micros_since_epoch);
    // The names of a run starting now.
    static RunFiles now();
};

}  // namespace quvenor::frontend
