#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

std::string percent_format(std::string_view, const Value&) {
    throw NotImplementedError("percent_format");
}

}  // namespace quvenor::core::py
