#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "backend/meters/console_report.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/meters/measurements.hpp"
#include "backend/meters/meter_commands.hpp"
#include "backend/meters/python_child.hpp"
#include "backend/meters/validation_runs.hpp"
#include "backend/meters/validation_shards.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/args.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"
#include "core/standard_streams.hpp"
#include "reporting/model_kinds.hpp"

QUVENOR_COMMAND_NAMES(SYSTEM_METER)

namespace quvenor::meters {

namespace {

core::args::Spec spec() {
    using core::args::Action;
    using core::args::Type;
    return {.prog = core::commands::names::SYSTEM_METER,
            .description = "Measure a system of data with its trained model",
            .arguments = {{.flags = {"PYTHONPREDICTOR"}, .help = "Name of the predictor"},
                          {.flags = {"PYTORCHMODEL"}, .help = "Name of the predictor"},
                          {.flags = {"CLEANDATA"}, .help = "Location of data, ex. /tmp/bank_clean.csv"},
                          {.flags = {"-json"}, .action = Action::StoreTrue, .help = "report measurements as json"},
                          {.flags = {"-O"},
                           .default_value = core::Value(-1),
                           .type = Type::Int,
                           .help = "consider that a single class was favored"}}};
}

// A boosted-tree program whose blocks of rows hold more rows times trees than its pool's threshold
// walks every block in a pool of workers: it uses the processors in one run.
bool walks_in_its_pool(const model::OKTModel& state) {
    return state.modeltype == core::Value(model::XGBMODEL) && state.n_boosters.is_int() &&
           state.n_boosters.as_int() * static_cast<std::int64_t>(PREDICTOR_BLOCK_ROWS) >= PREDICTOR_POOL_MIN_WORK;
}

// The four figures read from a split run's report, in the order they are read.
struct SplitRun {
    core::Value report;
    core::Value accuracy, number_correct, instance_count, confusion_matrix;
};

SplitRun split_run(ValidationRun& validation, core::commands::JobIO& io) {
    SplitRun run;
    run.report = validation.report(io);
    const core::Value& r = run.report;
    run.accuracy = r["accuracy"]["model_accuracy"];
    run.number_correct = r["number_correct"];
    run.instance_count = r["instance_count"];
    run.confusion_matrix = r["confusion_matrix"];
    return run;
}

void measure(const core::Value& options, core::commands::JobIO& io) {
    auto& log = core::log::root();
    const std::string predictor = options["PYTHONPREDICTOR"].as_str();
    const std::string cleandata = options["CLEANDATA"].as_str();
    const std::int64_t favoured = options["O"].as_int();
    const std::string folder = folder_of(cleandata);

    // The model state of the data folder, loaded when its file exists, else a fresh one.
    model::OKTModel state(folder + "/model.okt");
    if (std::filesystem::exists(state.filename.as_str())) state.load();
    log.info("Starting " + io.program + " on " + predictor);

    // The predictor on the whole cleaned table (its report is the system meter's report) and, when
    // a split was made (the whole part of the validation share is not 1), on the training part and
    // the validation part (a network's unchanged copies of them): the three runs side by side, on
    // one compiled copy of the predictor, a large table's run in shards side by side, the
    // processors shared among the tables by their sizes.
    const bool split = std::trunc(state.test_perc.as_float()) != 1;
    const reporting::ModelKind* kind = reporting::kind_of_code(state.modeltype);
    const bool network = kind != nullptr && kind->network;
    std::vector<std::string> tables{cleandata};
    if (split) {
        tables.push_back(folder + (network ? "/train_unchanged.csv" : "/train.csv"));
        tables.push_back(folder + (network ? "/val_unchanged.csv" : "/val.csv"));
    }
    const std::vector<std::size_t> shards =
        walks_in_its_pool(state) ? std::vector<std::size_t>(tables.size(), 1) : shares_of_processors(tables, core::processors());
    const CompiledPredictor program(predictor, folder);
    ValidationRun whole(program, tables[0], folder, shards[0]);
    std::optional<ValidationRun> train_run, val_run;
    if (split) {
        train_run.emplace(program, tables[1], folder, shards[1]);
        val_run.emplace(program, tables[2], folder, shards[2]);
    }
    core::Value report = whole.report(io);
    log.info("model type: " + core::py::str(state.modeltype));
    SplitRun train;
    if (split) {
        train = split_run(*train_run, io);
        const SplitRun val = split_run(*val_run, io);
        const core::Value val_stats = val.report["multiclass_stats"];
        const core::Value train_stats = std::as_const(train.report)["multiclass_stats"];
        // The split figures, after the predictor's own keys.
        report["train_accuracy"] = train.accuracy;
        report["validation_accuracy"] = val.accuracy;
        report["validation_number_correct"] = val.number_correct;
        report["train_number_correct"] = train.number_correct;
        report["train_instance_count"] = train.instance_count;
        report["val_instance_count"] = val.instance_count;
        report["train_confusion_matrix"] = train.confusion_matrix;
        report["validation_confusion_matrix"] = val.confusion_matrix;
        report["train_multiclass_stats"] = train_stats;
        report["val_multiclass_stats"] = val_stats;
    }

    const double genratio =
        add_measurements(report, {.train_report = split ? &train.report : nullptr, .favoured_class = favoured, .state = state});

    // The report printed as one JSON line or as the console text.
    if (options["json"].truthy()) {
        io.out << core::json::dumps(report) + "\n" << std::flush;
    } else {
        print_console_report(report, {.genratio = genratio, .split = split, .favoured_class = favoured, .state = state},
                             io.out);
    }
    core::standard_streams::check(io.out);
    // The report stored in the model state, the state saved, then the closing lines.
    state.system_meter_dict = report;
    state.save();
    log.info("Ending " + io.program);
    model::log_banner("Ending System Meter.", false);
}

}  // namespace

int run_system_meter(const std::vector<std::string>& args, core::commands::JobIO& io) {
    core::logme::set_up();
    auto& log = core::log::root();
    model::log_banner("Starting System Meter.", true);
    const core::Value options = core::args::Parser(spec()).parse(args, io.out, io.err);
    try {
        measure(options, io);
        return 0;
    } catch (const std::exception& e) {
        core::logme::print_exception(e);
        io.failure = core::describe(e);
        log.error("Processing ended due to: " + io.failure->message);
        log.info("Ending " + io.program);
        throw core::ExitRequest{-1};
    }
}

}  // namespace quvenor::meters
