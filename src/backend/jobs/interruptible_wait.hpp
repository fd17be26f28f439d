// Waits that Ctrl-C cuts short: they end with core::Interrupted when an interrupt is pending.
#pragma once

#include <chrono>

namespace quvenor::jobs {

// Waits up to `timeout` for `fd` to become readable and says whether it did; with fd -1 it is a
// plain pause. A pending interrupt, before or during the wait, raises core::Interrupted.
bool wait_readable(int fd, std::chrono::milliseconds timeout);
// The same wait, blind to Ctrl-C.
bool wait_readable_uninterrupted(int fd, std::chrono::milliseconds timeout);

}  // namespace quvenor::jobs
