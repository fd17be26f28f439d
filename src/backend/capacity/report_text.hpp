// The data meter's text report, and the fixed text for a table of a single class.
#pragma once

#include <ostream>
#include <vector>

#include "backend/capacity/progression.hpp"

namespace quvenor::capacity {

// The sections data, learnability, memorisation, generalisation, accuracy estimates and
// recommendations of a progression with at least two classes.
void humanoutput(const std::vector<ProgressionEntry>& results, std::ostream& out);

// The text for a table whose labels are all one class; nothing is measured.
void class1humanoutput(const Table& arr, std::ostream& out);

}  // namespace quvenor::capacity
