/*
 * Declares the command that prints a network file as text and leaves running it to the shared
 * command frame.
 */
#include "backend/model/command_frame.hpp"
#include "backend/network/commands.hpp"
#include "backend/network/network_file.hpp"
#include "core/commands.hpp"

QUVENOR_COMMAND_NAMES(PRINTMODEL_PT)

namespace quvenor::network {

int run_printmodel_pt(const std::vector<std::string>& args, core::commands::JobIO& io) {
    model::CommandFrame frame{
        .spec = {.prog = core::commands::names::PRINTMODEL_PT,
                 .description = "Visualizing a PyTorch Model",
                 .arguments = {{.flags = {"MODELFILE"}, .help = "File containing model"}}},
        .input = "MODELFILE",
        .print_exception = false,
    };
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) {
        // The text is complete before any of it is streamed, so a file that fails to load prints
        // nothing here. print ends without a line break, so one is added.
        io.out << print_file(options["MODELFILE"].as_str()) + "\n" << std::flush;
    });
}

}  // namespace quvenor::network
