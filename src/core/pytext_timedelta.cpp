#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

std::string timedelta_text(double) { throw NotImplementedError("timedelta_text"); }

}  // namespace quvenor::core::py
