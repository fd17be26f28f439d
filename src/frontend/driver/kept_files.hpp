// The files of a run that nothing the run writes may replace: the tables the user gave and the
// outputs the run will write. Every file the run writes (its report, its output, a download, an
// unpacked file, its own merged table and state file) is checked against them before anything is
// written (core/kept_files.hpp).
#pragma once

#include <string>
#include <vector>

#include "core/kept_files.hpp"

namespace quvenor::frontend::driver {

struct DriverRun;  // driver/run_state.hpp

// What an output is to the run.
inline const std::string OUTPUT_FILE = "the output file";

// The input words that name local files, each "the input file".
std::vector<core::files::KeptFile> input_files(const DriverRun& run);
// The predictor program and the executable packaged from it, each "the output file"; none with
// -measureonly or -cleanonly, which write neither.
std::vector<core::files::KeptFile> output_files(const DriverRun& run);

}  // namespace quvenor::frontend::driver
