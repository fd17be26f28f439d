/*
 * Estimates how long building and priming a network would take, by measuring small pieces of the
 * work on the caller's own tables. Control enters at run_predict_rigor_time, which prepares torch
 * and the generator and runs estimate inside the command frame. There the tables are loaded and
 * preprocessed, unit probes give the build time, and a short training run of a probe network gives
 * the priming time. rigor_estimate joins these with the loading time and the seed count, and the
 * result goes to both the log and the output.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/autosizing/preprocess.hpp"
#include "backend/capacity/engine.hpp"
#include "backend/estimators/commands.hpp"
#include "backend/estimators/estimate.hpp"
#include "backend/estimators/probe_setup.hpp"
#include "backend/estimators/scratch.hpp"
#include "backend/estimators/unit_terms.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/priming/torch_setup.hpp"
#include "core/commands.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(PREDICT_RIGOR_TIME)

namespace quvenor::estimators {
namespace {

using Clock = std::chrono::steady_clock;

core::args::Spec spec() {
    using core::args::Action;
    using core::args::Type;
    // The options are read back by flag name without the leading dashes, so renaming -b_per_e here
    // also means changing options["b_per_e"] in estimate.
    return {.prog = core::commands::names::PREDICT_RIGOR_TIME,
            .description = "Predict time to build and prime neural network model with Rigor",
            .arguments = {
                {.flags = {"TRAININGFILE"}, .type = Type::Str,
                 .help = "Cleaned training data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"VALFILE"}, .type = Type::Str, .help = "Cleaned validation data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"-num_seeds"}, .default_value = core::Value(10), .type = Type::Int,
                 .help = "Increase this to trade off higher accuracy for compute time"},
                {.flags = {"-b"}, .default_value = core::Value(64), .type = Type::Int, .minimum = core::Value(1),
                 .help = "batch size(increase from 100 if you have a GPU to speed up training)"},
                {.flags = {"-b_per_e"}, .default_value = core::Value(1000), .type = Type::Int,
                 .minimum = core::Value(1), .help = "minibatches per epoch"},
                {.flags = {"--verbose"}, .action = Action::StoreTrue, .help = "Output intermediate results"},
                {.flags = {"-json"}, .action = Action::StoreTrue, .help = "report measurements as json"},
            }};
}

void estimate(const core::Value& options, core::commands::JobIO& io) {
    core::log::Logger& log = core::log::root();
    const std::string trainingfile = options["TRAININGFILE"].as_str();
    log.info("Loading Data");
    const Clock::time_point load_since = Clock::now();
    autosizing::Table train = core::csv::load_table(trainingfile);
    autosizing::Table val = core::csv::load_table(options["VALFILE"].as_str());
    // Counting the classes falls inside the timed loading span. It has to happen before train is
    // moved into the preprocessing.
    const std::int64_t n_classes = autosizing::count_classes(train);
    const double load_time = std::chrono::duration<double>(Clock::now() - load_since).count();
    log.info("Done Loading Data");

    // The state beside the tables; a network that has reached its accuracy target needs no time.
    const std::string state_file = model::state_path_beside(trainingfile);
    model::OKTModel okt(state_file);
    // Tested before load, so that a missing state file ends the run with this message.
    if (!std::filesystem::exists(state_file)) throw core::Error("Exception", "Could not find OKTState.");
    okt.load();
    // The type test comes first, so a state whose modeltype is not a number skips the accuracy
    // check and goes on to the measurements.
    const bool network = okt.modeltype.is_number() && okt.modeltype.as_float() == 1.0;
    // Reaching the target exactly counts as achieved: a target of 0.90 with an accuracy of 0.90 or
    // 0.93 ends here, while 0.89 goes on.
    if (network && okt.target_acc.as_float() <= okt.accuracy.as_float()) {
        io.out << model::duration_text(0.0) << "\n" << std::flush;
        log.info("Accuracy Target Achieved");
        log.info("Ending " + io.program);
        // Leaves through an exception with status 0, before the scratch folder is made and any
        // probe has run.
        throw core::ExitRequest{0};
    }

    log.info("Running Measurements");
    // The preprocessing saves the state it is given: this run's copy goes to a folder of its own,
    // so the state file beside the tables stays as it is.
    const ScratchFolder scratch("predict_rigor_time-");
    // Must come after load, which needs the original path, and before preprocess, which saves to
    // whatever filename holds. The folder lives until estimate returns or throws, so the path
    // stays valid throughout.
    okt.filename = core::Value(scratch.file("model.okt"));
    // Both tables are moved from here on; later steps use the ones in prepared.
    autosizing::Preprocessed prepared = autosizing::preprocess(std::move(train), std::move(val), okt, n_classes);
    // The unit timings of one network build, without the seeds; loading counts once at the end.
    const UnitTerms units = unit_terms(prepared, n_classes, false);
    // Joins the measured preprocessing time with the hidden-unit and output-unit terms.
    const double build_times = rigor_build_times(prepared.preprocess_time_elapsed, units.time_estim);

    // A probe network sized by the capacity of the preprocessed rows, timed over four epochs.
    autosizing::Table& rows = prepared.train_tensor;
    // unit_terms has already shuffled this table in place, so the probe network trains on rows in
    // that shuffled order.
    torch::Tensor train_tensor = priming::table_tensor(rows, torch::kFloat64);
    // One column of the table is not an input: 5 columns give d = 4.
    const auto d = static_cast<std::int64_t>(rows.cols) - 1;
    const capacity::CapacityResult results = capacity::multiclasscapreq_np_fast(rows, static_cast<int>(n_classes));
    const std::int64_t decpts =
        probe_width(static_cast<double>(results.capacity), d, static_cast<double>(rows.rows), n_classes);
    // Two classes share a single output, while three classes get 3 outputs.
    const std::int64_t outs = n_classes <= 2 ? 1 : n_classes;
    EpochProbe probe(probe_network(d, decpts, outs), 1);
    torch::Tensor val_tensor = priming::table_tensor(prepared.val_tensor, torch::kFloat64);
    // Placement comes before probe.seconds, which keeps it out of the measured time.
    place_on_device(train_tensor, val_tensor, decpts, 33);
    const double probe_time =
        probe.seconds(train_tensor, val_tensor, 0.01, options["b"].as_int(), options["b_per_e"].as_int());
    // Priming, build and loading times, once for every seed beyond the first.
    const double t = rigor_estimate(probe_time, n_classes, build_times, load_time, options["num_seeds"].as_int());
    log.info("Estimated time to build and prime model with effort: " + model::duration_text(t));
    // The log line above carries the readable duration in either mode; only the output switches to
    // JSON.
    io.out << (options["json"].as_bool() ? time_estimate(RIGOR_KEY, t) : model::duration_text(t)) << "\n" << std::flush;
}

}  // namespace

int run_predict_rigor_time(const std::vector<std::string>& args, core::commands::JobIO& io) {
    priming::set_up_once();
    const priming::QuietWarnings quiet;
    // Fixes the random draws made during preprocessing, so that repeated runs start alike;
    // unit_terms reseeds by itself before its probes.
    core::rng::seed(0);
    const model::CommandFrame frame{.spec = spec(), .input = "TRAININGFILE"};
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) {
        // The conversion sits inside the callback, so a torch failure is already a runtime error
        // when it reaches the frame.
        priming::torch_failures_as_runtime_errors([&] { estimate(options, io); });
    });
}

}  // namespace quvenor::estimators
