// The backend's version number and banner, the two conversions between a version number and a
// version triple, and the command `backendversion` that prints the number.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/commands.hpp"
#include "core/value.hpp"

namespace quvenor::jobs {

// The backend version; it travels as a floating-point number and is compared as one.
inline constexpr double VERSION = 0.991;

// The banner: "Ostrelle(tm) Backend v" and VERSION in its shortest decimal form.
const std::string& ABOUT();

using VersionTriple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// A version number (a float, written in its shortest decimal form, or a text used as it is) as
// (major, first digit of the minor part, the rest of the minor part): 0.991 gives (0, 9, 91).
// A text without "." is an IndexError; pieces that are not integers are a ValueError.
VersionTriple totriple(const core::Value& versionasfloat);

// first + second / 10.0 + third / 100.0, added from left to right. Fewer than three elements is
// an IndexError, an element that is not a number a TypeError.
double tofloat(const core::Value& versionastriple);

// `backendversion`: prints VERSION and a line end.
int backendversion(const std::vector<std::string>& args, core::commands::JobIO& io);

}  // namespace quvenor::jobs
