// The file name an HTTP reply declares for its body, read the way mail and web libraries read a
// Content-Disposition or Content-Type header.
#pragma once

#include <optional>
#include <string>

#include "cloud/http.hpp"

namespace quvenor::frontend::driver {

// The `filename` parameter of the first Content-Disposition header, else the `name` parameter of
// the first Content-Type header, as UTF-8 without surrounding white space; none when neither
// header holds it. Header bytes are read as Latin-1; quoted strings are unquoted; RFC 2231
// parameters (`filename*=UTF-8''a%20b.csv`, continuations `filename*0`, `filename*1`, ...) are
// joined and decoded, invalid bytes becoming U+FFFD. A plain `filename` wins over `filename*`.
// The name is returned as declared: folder parts and unusual characters are the caller's to
// judge.
std::optional<std::string> declared_file_name(const cloud::http::Headers& headers);

}  // namespace quvenor::frontend::driver
