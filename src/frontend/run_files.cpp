/*
 * Builds a run's temporary file names from one clock reading, so both carry the same stamp.
 */
#include "frontend/run_files.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quvenor::frontend {

namespace {

std::string stamp(std::int64_t micros_since_epoch) {
    const std::time_t seconds = static_cast<std::time_t>(micros_since_epoch / 1000000);
    // For 1700000005000042 the seconds are 1700000005 and this is 42, printed as 000042.
    const long micros = static_cast<long>(micros_since_epoch % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Six time digits, six microsecond digits and the terminator take 13 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d%06ld", local.tm_hour, local.tm_min, local.tm_sec, micros);
    return text;
}

}  // namespace

RunFiles RunFiles::at(std::int64_t micros_since_epoch) {
    const std::string timestamp = stamp(micros_since_epoch);
    return {.cleanfile = "clean" + timestamp + ".csv", .stubfile = "stub" + timestamp + ".py"};
}

RunFiles RunFiles::now() {
    // localtime_r needs wall-clock time, which a steady clock does not give.
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return at(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
}

}  // namespace quvenor::frontend
