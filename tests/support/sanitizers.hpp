// What the build's sanitizers rule out for a test.
#pragma once

namespace quvenor::testing {

// AddressSanitizer reserves terabytes of address space for its shadow memory when a program
// starts, so a program of this build cannot start under an address-space limit (prlimit --as).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace quvenor::testing
