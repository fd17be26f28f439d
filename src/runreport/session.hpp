// The session store: the run's command words and the session values of the run report, stored by
// a fixed rule for texts and for mappings stored more than once. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.hpp"

namespace quvenor::runreport {

// Appends the words, in order, to the run report's command list.
void command(const std::vector<std::string>& args);

// Stores `value` under `key`: a text loses its trailing white space (Python's str.isspace set); a
// mapping stored over a set value (not None, False, 0, 0.0, "", [] or {}) is deep-merged into it;
// anything else, lists included, replaces it. A new key goes to the end; a stored key keeps its
// place. Writes "session info - <key>: <str(value)>" to the debug log at DEBUG.
void session(std::string_view key, core::Value value);

// The value under `key`, None when absent.
core::Value get_session_value(std::string_view key);
// The session's `exit_code`, None while none is set.
core::Value get_critical_exit_code();
// Sets the session's `exit_code`; records no message and writes no log record.
void set_exit_code(std::int64_t level);

// The live command list and session mapping, for callers that change a stored value in place.
core::Value& get_command();
core::Value& get_session();

// Two mappings merge key by key into a new mapping: keys in both (merged again), in x's order,
// then keys only in x, then keys only in y, in their own orders. Two lists join. Any other pair
// is not merged: "merging two things.. <kind> <kind>" goes to the debug log at ERROR, with
// Python's kind names, and the result is None.
core::Value deep_merge(const core::Value& x, const core::Value& y);

}  // namespace quvenor::runreport
