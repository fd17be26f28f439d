#pragma once

#include <chrono>

namespace quvenor::core {

// The time now in seconds since the epoch, as Python's time.time() gives it.
inline double epoch_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace quvenor::core
