#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::core::py {

std::int64_t parse_int(std::string_view) { throw NotImplementedError("parse_int"); }
double parse_float(std::string_view) { throw NotImplementedError("parse_float"); }
bool try_parse_int(std::string_view, std::int64_t&) { throw NotImplementedError("try_parse_int"); }
bool try_parse_float(std::string_view, double&) { throw NotImplementedError("try_parse_float"); }

}  // namespace quvenor::core::py
