// The `datetime` class a template sees: fromtimestamp() and strftime() of naive local times.
#pragma once

#include <string>

#include "templating/object.hpp"

namespace quvenor::templating {

// datetime.fromtimestamp(secs): local time, microseconds rounded half to even.
DateTime datetime_from_timestamp(const Object& secs);
// dt.strftime(format) of a naive date-time: %Z and %z give "", %f the microseconds.
std::string strftime_text(const DateTime& dt, std::string_view format);

}  // namespace quvenor::templating
