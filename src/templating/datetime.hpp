// The `datetime` class a template sees: fromtimestamp(), utcfromtimestamp() and strftime() of
// naive date-times.
#pragma once

#include <string>

#include "templating/object.hpp"

namespace quvenor::templating {

// datetime.fromtimestamp(secs): local time, microseconds rounded half to even.
DateTime datetime_from_timestamp(const Object& secs);
// datetime.utcfromtimestamp(secs): the same instant on the clock of UTC.
DateTime datetime_from_utc_timestamp(const Object& secs);
// dt.strftime(format) of a naive date-time: %Z and %z give "", %f the microseconds.
std::string strftime_text(const DateTime& dt, std::string_view format);

}  // namespace quvenor::templating
