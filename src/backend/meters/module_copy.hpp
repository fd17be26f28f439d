// The bias meter's Python road: the model's classification routine loaded from a copy model.py
// in the predictor's folder and called on the random rows in a python3 child.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/commands.hpp"

namespace quvenor::meters {

// The newest file of `folder` whose name begins with "stub" (latest modification time, then the
// greatest name). None is an IndexError, as the first of an empty listing.
std::string newest_stub(const std::string& folder);

// Replaces any entry `folder`/model.py (a link is removed, never followed) by a copy of `source`,
// created exclusively without following links.
void copy_to_model_py(const std::string& source, const std::string& folder);

struct ModulePredictions {
    std::vector<double> predictions;  // one per row, as the routine's result flattens
    std::string printed;              // what the module printed while it loaded and ran
};

// Loads `folder`/model.py as the module `model` in a python3 child running in `folder` and calls
// `routine` with the rows (row-major, `width` columns) as float64 alone. A failing child is the
// error of its last traceback line ("ValueError: ..."), kind and text.
ModulePredictions module_predictions(const std::string& folder, const std::string& routine,
                                     const std::vector<double>& rows, std::size_t width,
                                     core::commands::JobIO& io);

}  // namespace quvenor::meters
