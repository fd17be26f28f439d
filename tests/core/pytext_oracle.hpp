// Helpers for checking Python text forms against /usr/bin/python3: cases travel as hex-encoded
// UTF-8 fields, python compares its own answers with ours and reports the mismatches.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"

namespace quvenor::testing::pytext {

inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

// The text of a result, or "Kind: message" of the failure it raised.
template <typename F>
std::string outcome(F&& f) {
    try {
        return f();
    } catch (const core::Error& e) {
        return e.kind() + ": " + e.what();
    }
}

// Python side: unhex(), outcome() as above, check() to record a mismatch and done(n) to print
// them and the closing line "<k> mismatches of <n>".
inline constexpr std::string_view kPrelude = R"(
import sys, struct, math
def unhex(s):
    return bytes.fromhex(s).decode('utf-8', 'surrogateescape')
def outcome(f):
    try:
        return f()
    except Exception as e:
        return type(e).__name__ + ': ' + str(e)
bad = []
def check(case, expected, got):
    if expected != got:
        bad.append(f'{case!r}: python {expected!r}, ours {got!r}')
def done(n):
    for b in bad[:40]:
        print(b)
    print(f'{len(bad)} mismatches of {n}')
)";

inline std::string clean_run(std::size_t cases) { return "0 mismatches of " + std::to_string(cases) + "\n"; }

}  // namespace quvenor::testing::pytext
