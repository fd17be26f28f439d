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

// The sanitize build runs AddressSanitizer and UndefinedBehaviorSanitizer together. Their runtime
// tests whether memory can be read through a pipe of its own, so a program of this build that has
// used up its open files reports objects it could not check ("invalid vptr").
inline constexpr bool kSanitizerRuntime = kAddressSanitizer;

}  // namespace quvenor::testing
