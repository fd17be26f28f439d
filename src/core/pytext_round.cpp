#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

double round(double, int) { throw NotImplementedError("round"); }
std::int64_t round_to_int(double) { throw NotImplementedError("round_to_int"); }

}  // namespace quvenor::core::py
