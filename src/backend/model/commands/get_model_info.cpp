/*
 * Prints the information held in a saved model state as one line of Python repr text. The work
 * loads the state named by the option and writes to the job's output; a failure there is answered
 * on the same stream with a JSON object.
 */
#include "backend/model/command_frame.hpp"
#include "backend/model/commands/model_commands.hpp"
#include "backend/model/commands/state_argument.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

QUVENOR_COMMAND_NAMES(GET_MODEL_INFO)

namespace quvenor::model {

int run_get_model_info(const std::vector<std::string>& args, core::commands::JobIO& io) {
    CommandFrame frame{
        .spec = {.prog = core::commands::names::GET_MODEL_INFO, .description = STATE_COMMAND_DESCRIPTION, .arguments = {state_argument()}},
        .input = "OKTSTATENAME",
        .quiet = true,
        .print_exception = false,
        .reply =
            [](const std::exception& failure, core::commands::JobIO& job) {
                // Only the kind of the failure goes into the reply; its message reaches the log
                // through the frame's error record.
                core::Value reply = core::Value::dict({{"critical_error", core::describe(failure).kind}});
                job.out << core::json::dumps(reply) + "\n" << std::flush;
            },
    };
    return run_in_frame(frame, args, io, [&io](const core::Value& options) {
        OKTModel state(options["OKTSTATENAME"].as_str());
        state.load();
        io.out << core::py::repr(state.get_model_info()) + "\n" << std::flush;
    });
}

}  // namespace quvenor::model
