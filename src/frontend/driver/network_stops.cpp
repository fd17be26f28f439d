// The two stops only a network run reaches: -onnx writes the network as an ONNX graph in place
// of a predictor, -nopriming ends the run once the network is built. Both end with status 0.
#include <iostream>
#include <string_view>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "reporting/reporting.hpp"

QUVENOR_EXIT_STATUSES(SUCCESS)

namespace quvenor::frontend::driver {

namespace {

// The predictor section, empty on these roads: no system meter has run.
[[noreturn]] void end_without_predictor() {
    reporting::Reporting().print_system_meter();
    throw core::ExitRequest{core::exit_status::SUCCESS};
}

void onnx_stop(const DriverRun& run) {
    if (std::string_view(run.outputfile).ends_with("py")) {
        std::cout << "Warning: Writing an ONNX model graph into a file ending with py. Suggesting renaming it to end "
                     "with .onnx."
                  << std::endl;
    }
    {
        Spinner building("Building ONNX graph...",
                         run.group<options::ReportOptions>().verbosity < 2);
        client::Meter::getONNXModel(run.outputfile, std::nullopt, false);
    }
    if (run.group<options::ReportOptions>().verbosity > 1)
        std::cout << "Output: " << run.outputfile << "\nREADY." << std::endl;
    remove_if_present(run.files.cleanfile);
    if (run.wrote_mergedfiles) remove_if_present("mergedfiles.csv");
    end_without_predictor();
}

}  // namespace

void network_stops(DriverRun& run) {
    if (run.group<options::BuildOptions>().onnx) onnx_stop(run);
    if (run.group<options::BuildOptions>().nopriming) {
        remove_if_present(run.files.cleanfile);
        end_without_predictor();
    }
}

}  // namespace quvenor::frontend::driver
