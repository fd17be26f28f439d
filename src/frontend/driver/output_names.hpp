// The names of the files a run writes besides its report: the predictor program and, with -l exe,
// the executable packaged from it.
#pragma once

#include <string>

namespace quvenor::frontend::driver {

struct DriverRun;  // driver/run_state.hpp

struct OutputNames {
    std::string predictor;   // the -o name; with -l exe its stem followed by ".py"; a.onnx for -onnx
    std::string executable;  // with -l exe the -o name, a.out in place of the default a.py
};

OutputNames output_names(const DriverRun& run);

}  // namespace quvenor::frontend::driver
