/*
 * Estimates how long a network build takes by doing its cheap parts for real and timing them. The
 * two CSV tables are loaded under a clock and preprocessed, the preprocessing reports its own
 * time, and short probes of the hidden and output units supply the time for one seed. The
 * arithmetic of estimate.hpp joins these figures into one number of seconds, printed as duration
 * text or JSON. The order is fixed: classes are counted on the raw table, and the probes need the
 * preprocessed ones.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/autosizing/preprocess.hpp"
#include "backend/estimators/commands.hpp"
#include "backend/estimators/estimate.hpp"
#include "backend/estimators/probes.hpp"
#include "backend/estimators/scratch.hpp"
#include "backend/estimators/unit_terms.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/csv.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(PREDICT_BUILD_TIME)

namespace quvenor::estimators {
namespace {

using Clock = std::chrono::steady_clock;

// The names declared here, without their dashes, are the keys that estimate() looks up in the
// options. With no -num_seeds the estimate covers one seed.
core::args::Spec spec() {
    using core::args::Action;
    using core::args::Type;
    return {.prog = core::commands::names::PREDICT_BUILD_TIME,
            .description = "Predict Time to Train model piece by piece",
            .arguments = {
                {.flags = {"TRAININGFILE"}, .type = Type::Str,
                 .help = "Cleaned training data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"VALFILE"}, .type = Type::Str, .help = "Cleaned validation data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"--verbose"}, .action = Action::StoreTrue, .help = "Output Intermediate Prints"},
                {.flags = {"-num_seeds"}, .default_value = core::Value(1), .type = Type::Int,
                 .help = "Increase this to trade off higher accuracy for compute time"},
                {.flags = {"-json"}, .action = Action::StoreTrue, .help = "report measurements as json"},
            }};
}

void estimate(const core::Value& options, core::commands::JobIO& io) {
    core::log::Logger& log = core::log::root();
    log.info("Loading Data");
    // The preprocessing saves its state; it goes to a folder of this run's own.
    const ScratchFolder scratch("predict_build_time-");
    // The clock covers constructing the model object as well as reading both tables. `scratch` is
    // declared earlier and so is destroyed after `okt`, whose file lies inside that folder.
    const Clock::time_point load_since = Clock::now();
    model::OKTModel okt(scratch.file("dummy.okt"));
    autosizing::Table train = core::csv::load_table(options["TRAININGFILE"].as_str());
    autosizing::Table val = core::csv::load_table(options["VALFILE"].as_str());
    const double load_time_elapsed = std::chrono::duration<double>(Clock::now() - load_since).count();
    log.info("Done Loading Data");

    log.info("Running Capacity");
    // Classes counted as read; the tables preprocessed as a network build would, capacity and all.
    const std::int64_t n_classes = autosizing::count_classes(train);
    // Both tables are moved in, so `train` and `val` must not be read after this; that is why the
    // classes are counted first.
    autosizing::Preprocessed prepared = autosizing::preprocess(std::move(train), std::move(val), okt, n_classes);
    // The probes of the hidden and output units, times the seeds, plus loading and preprocessing.
    const UnitTerms units = unit_terms(prepared, n_classes, true);
    // Seeds multiply the unit time only. With 2 s of loading, 3 s of preprocessing, 10 s of units
    // and 3 seeds: 5 x 1.1 + 3 x 10 x 1.1 = 38.5 s.
    const double t = build_estimate(load_time_elapsed, prepared.preprocess_time_elapsed,
                                    options["num_seeds"].as_int(), units.time_estim);

    log.info("Estimated time to build model: " + model::duration_text(t));
    io.out << (options["json"].as_bool() ? time_estimate(BUILD_KEY, t) : model::duration_text(t)) << "\n" << std::flush;
}

}  // namespace

int run_predict_build_time(const std::vector<std::string>& args, core::commands::JobIO& io) {
    core::logme::set_up();
    // Seeded before the command body runs, so its draws from this generator start from the same
    // state in every run; the measured times still vary.
    core::rng::seed(0);
    const model::CommandFrame frame{.spec = spec(), .input = "TRAININGFILE"};
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) { estimate(options, io); });
}

}  // namespace quvenor::estimators
