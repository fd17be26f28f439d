/*
 * Answers from the QUVENOR_SHARED_LIBRARIES macro, which the build must define.
 */
#include "support/build_kind.hpp"

namespace quvenor::testing {

bool libraries_shared() { return QUVENOR_SHARED_LIBRARIES; }

}  // namespace quvenor::testing
