// The documentation table of the command-line options shown by the HTML report. It is data of
// its own, not derived from the option parser, and its names need not be the parser's.
#pragma once

#include "core/value.hpp"

namespace quvenor::reporting {

// Option name without hyphens -> {"longname", "shortname", "is_simple", "desc", "link"}, all
// texts. An option with a long and a short name is stored under both: 45 keys for 35 options.
// is_simple is "yes" (stands alone), "no" (takes the next word) or "maybe" (decode_maybe_param).
const core::Dict& parameters();

}  // namespace quvenor::reporting
