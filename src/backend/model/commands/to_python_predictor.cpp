#include "backend/model/command_frame.hpp"
#include "backend/model/commands/model_commands.hpp"
#include "backend/model/commands/state_argument.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

QUVENOR_COMMAND_NAMES(TO_PYTHON_PREDICTOR)

namespace quvenor::model {

// The state offers no conversion into a predictor (predictors are written from the model
// information by the front end), so the call fails as it would on an object without it.
int run_toPythonPredictor(const std::vector<std::string>& args, core::commands::JobIO& io) {
    CommandFrame frame{
        .spec = {.prog = core::commands::names::TO_PYTHON_PREDICTOR,
                 .description = STATE_COMMAND_DESCRIPTION,
                 .arguments = {state_argument(),
                               {.flags = {"-turbo"},
                                .action = core::args::Action::StoreTrue,
                                .help = "allow for xgboost to be ran with native C"}}},
        .input = "OKTSTATENAME",
    };
    return run_in_frame(frame, args, io, [](const core::Value& options) {
        OKTModel state(options["OKTSTATENAME"].as_str());
        state.load();
        core::log::root().info("OKSTATE Being converted to Predictor:");
        throw core::AttributeError("'OKTModel' object has no attribute 'toPythonPredictor'");
    });
}

}  // namespace quvenor::model
