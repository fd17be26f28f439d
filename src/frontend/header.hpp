// The comment header and the system-meter block at the top of a generated predictor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quvenor::frontend::header {

// A word of the invocation line as a comment can hold it: CR and LF as \r and \n, bytes that are
// not UTF-8 as \xNN.
std::string comment_safe(std::string_view word);

// "# Output of Quvenor <version>.", "# Invocation: <sysargs>", "# Total compiler execution time:
// <elapsed>. Finished on: <%b-%d-%Y %H:%M:%S>." joined by line ends; also written to the debug log.
// `starttime`: when the run's work began (seconds since the epoch); `sysargs`: the run's words
// with "quvenor" as the first.
std::string getHeader(double starttime, const std::vector<std::string>& sysargs);

// The run's printed system-meter section as a docstring block for the top of a predictor,
// escaped so that the block cannot end early.
std::string systemMeter(const std::string& systemmeter);

}  // namespace quvenor::frontend::header
