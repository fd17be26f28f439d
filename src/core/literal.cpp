#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

Value literal_eval(std::string_view) { throw NotImplementedError("literal_eval"); }

}  // namespace quvenor::core::py
