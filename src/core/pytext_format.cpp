#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

std::string format(const Value&, std::string_view) { throw NotImplementedError("format"); }
std::string format(double, std::string_view) { throw NotImplementedError("format"); }
std::string format(std::int64_t, std::string_view) { throw NotImplementedError("format"); }

}  // namespace quvenor::core::py
