/*
 * Runs the boosted-tree build as a command: it seeds the generator, parses the arguments, loads
 * both tables and hands them to run_xgboost. Success returns 0; a standard exception from parsing,
 * loading or building is reported and turned into an exit request.
 */
#include "backend/builders/builder_commands.hpp"
#include "backend/builders/builder_io.hpp"
#include "backend/builders/xgboost_build.hpp"
#include "backend/model/command_frame.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(MEASURED_XGBOOST)

namespace quvenor::builders {

// The seed has to come before the build, since the capacity measurement draws from the
// process-wide generator; seeding later would make the settings vary between runs.
int run_measured_xgboost(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // Every random draw of the build comes from this generator, seeded before parsing the arguments.
    core::rng::seed(0);
    core::args::Spec spec{
        .prog = core::commands::names::MEASURED_XGBOOST,
        .description = "XGBoost(Uses GPU and writes out as a txt file and a .xgb file thats loadable in XGBoost)\"",
        .arguments = file_arguments()};
    const core::args::Parser parser(spec);
    try {
        const core::Value options = parser.parse(args, io.out, io.err);
        core::log::Logger& log = core::log::root();
        const std::string trainingfile = options["TRAININGFILE"].as_str();
        const std::string valfile = options["VALFILE"].as_str();
        model::log_banner("Starting Measured XGBoost.", true);
        log.info("Starting " + io.program + " on " + trainingfile);
        log.info("Loading training file: " + trainingfile + ".");
        const core::csv::Table trainarr = load_cleaned_table(trainingfile);
        log.info("Loading validation file: " + valfile + ".");
        const core::csv::Table valarr = load_cleaned_table(valfile);
        log.info("Done loading data files.");
        // No measure is passed, so the default measure_capacities supplies the forest capacities.
        run_xgboost(trainarr, valarr, options["MODELFILE"].as_str());
        model::log_banner("Ending Measured XGBoost.", false);
        return 0;
    } catch (const std::exception& e) {
        core::logme::print_exception(e);
        // The failure text is stored before the throw, because the exit request itself carries
        // only the code -1.
        io.failure = core::describe(e);
        throw core::ExitRequest{-1};
    }
}

}  // namespace quvenor::builders
