// The system meter's report as console text: aligned lines chosen by the model's kind, its
// class count and the split, and the confusion matrix in percent.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "backend/model/oktmodel.hpp"
#include "core/value.hpp"

namespace quvenor::meters {

struct ConsoleInputs {
    double genratio;              // the measurements' generalization ratio
    bool split;                   // a split was made
    std::int64_t favoured_class;  // -O
    const model::OKTModel& state;
};

// Prints the lines one at a time, each flushed, so that the lines before a failure (a missing
// member, a zero divisor) stay printed.
void print_console_report(const core::Value& report, const ConsoleInputs& inputs, std::ostream& out);

// The confusion matrix in percent of all its cells, as numpy prints the rounded array with the
// cell format "{:.2f}%" within 75 columns, outer brackets removed and one blank in front: one
// " [" line per row, continued on lines that start with two blanks.
std::vector<std::string> percentage_matrix_lines(const core::Value& confusion_matrix);

}  // namespace quvenor::meters
