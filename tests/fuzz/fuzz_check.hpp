// What the fuzz harnesses share: the input as text, and the check that ends the run (and so
// makes libFuzzer keep the input as a crash) when a round trip or an oracle disagrees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quvenor::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Ends the process with the two texts that should have been equal.
inline void check_equal(const std::string& got, const std::string& wanted, const char* what) {
    if (got == wanted) return;
    std::fprintf(stderr, "%s: the round trip changed the text\n  first:  %s\n  second: %s\n", what, wanted.c_str(),
                 got.c_str());
    std::abort();
}

}  // namespace quvenor::fuzz
