/*
 * Declares the command line of the export command and passes the parsed options to export_onnx.
 * The shared command frame runs the work; it is told which argument is the input and gets a
 * function that yields the output path.
 */
#include "backend/model/command_frame.hpp"
#include "backend/network/commands.hpp"
#include "backend/network/network_file.hpp"
#include "core/commands.hpp"

QUVENOR_COMMAND_NAMES(EXPORT)

namespace quvenor::network {

int run_export(const std::vector<std::string>& args, core::commands::JobIO& io) {
    model::CommandFrame frame{
        .spec = {.prog = core::commands::names::EXPORT,
                 .description = "Convert a Ostrelle PyTorch Model to ONNX",
                 .arguments = {{.flags = {"MODELFILE"}, .help = "File containing model"},
                               {.flags = {"ONNXFILE"}, .help = "Output file"},
                               {.flags = {"--verbose"},
                                .action = core::args::Action::StoreTrue,
                                .help = "Visualize network to stdout"}}},
        .input = "MODELFILE",
        .outputs = [](const core::Value& options) { return std::vector<std::string>{options["ONNXFILE"].as_str()}; },
    };
    // io is captured by reference because the graph listing goes to the job's own output; without
    // --verbose export_onnx writes nothing there. The flag is a StoreTrue option, hence as_bool.
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) {
        export_onnx(options["MODELFILE"].as_str(), options["ONNXFILE"].as_str(),
                             options["verbose"].as_bool(), io.out);
    });
}

}  // namespace quvenor::network
