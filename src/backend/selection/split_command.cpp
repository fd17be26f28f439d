#include <filesystem>
#include <optional>

#include "backend/capacity/engine.hpp"
#include "backend/capacity/labels.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "backend/selection/command_tables.hpp"
#include "backend/selection/commands.hpp"
#include "backend/selection/trainval_split.hpp"
#include "core/command_names.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"
#include "core/standard_streams.hpp"

namespace quvenor::selection {

namespace {

using core::args::Action;
using core::args::Type;

const model::CommandFrame& frame() {
    static const model::CommandFrame f{
        .spec = {.prog = core::commands::names::SPLIT_TRAINVAL,
                 .description = "Splits a dataset into training and validation set.",
                 .arguments = {{.flags = {"VALIDATIONCSV"}, .help = "Validation (output) file"},
                               {.flags = {"-trainfile"}, .help = "Training (output) file, if not povided use stdout"},
                               {.flags = {"-inputfile"}, .required = true,
                                .help = "Input file, if not povided use stdin"},
                               {.flags = {"-riskoverfit"}, .action = Action::StoreTrue, .help = "train=test"},
                               {.flags = {"--cleanfile"}, .action = Action::StoreTrue, .help = "done cleanlabels"},
                               // The help formatter expands %-forms, so the percent signs are doubled.
                               {.flags = {"-forcesplit"}, .default_value = core::Value(-1), .type = Type::Int,
                                .help = "50 for 50%% 60 for 60%%..."}}},
        .input = "inputfile",
        .quiet = true,
        .outputs =
            [](const core::Value& options) {
                const std::string inputfile = options["inputfile"].as_str();
                std::vector<std::string> paths{options["VALIDATIONCSV"].as_str(), inputfile,
                                               model::state_path_beside(inputfile)};
                if (!options["trainfile"].is_none()) paths.push_back(options["trainfile"].as_str());
                return paths;
            },
    };
    return f;
}

// The input is rewritten and the two parts written to their own files: when any two of them
// are one file, one of them would be lost, so the command refuses before it writes anything.
void check_distinct_files(const std::vector<std::pair<std::string, std::string>>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = i + 1; j < files.size(); ++j) {
            if (core::files::same_file(files[i].second, files[j].second)) {
                throw core::ValueError(files[i].first + " and " + files[j].first + " are the same file: " +
                                       core::py::repr_str(files[j].second));
            }
        }
    }
}

void split(const core::Value& options, core::commands::JobIO& io) {
    log_banner("Starting Data Splitting.", true);
    core::rng::seed(0);
    const std::string inputfile = options["inputfile"].as_str();
    const std::string& valfile = options["VALIDATIONCSV"].as_str();
    const core::Value& trainfile = options["trainfile"];
    const bool train_to_stdout = trainfile.is_none() || trainfile.as_str().empty();
    std::vector<std::pair<std::string, std::string>> files = {{"the input file", inputfile},
                                                              {"the validation file", valfile}};
    if (!train_to_stdout) files.emplace_back("the training file", trainfile.as_str());
    check_distinct_files(files);
    // The model state beside the input table, loaded when there is one.
    model::OKTModel state(model::state_path_beside(inputfile));
    if (std::filesystem::exists(state.filename.as_str())) state.load();

    // The table, its labels cleaned unless --cleanfile, written back to the input file.
    core::csv::Table table = read_cleaned_table(inputfile);
    if (!options["cleanfile"].truthy()) capacity::clean_labels(table);
    core::csv::save_table(inputfile, table);
    const int n_classes = count_classes(table);

    // All rows in both parts, a forced training share, or the share the capacities choose.
    const std::int64_t forcesplit = options["forcesplit"].as_int();
    std::optional<TrainValSplit> parts;
    if (options["riskoverfit"].truthy()) {
        capacity::CapacityResult result = capacity::multiclasscapreq_np_fast(table, n_classes);
        parts = TrainValSplit{table, table, std::move(result)};
    } else if (forcesplit != -1) {
        const auto permutation = core::rng::global().permutation(table.rows);
        const std::vector<std::size_t> order(permutation.begin(), permutation.end());
        auto [train, validation] =
            capacity::safe_class_split(capacity::take_rows(table, order), static_cast<double>(forcesplit) / 10.0);
        capacity::CapacityResult result = capacity::multiclasscapreq_np_fast(train, n_classes);
        parts = TrainValSplit{std::move(train), std::move(validation), std::move(result)};
    } else {
        parts = multicapacity_based_train_val_split(table);
    }

    // The parts' shares and the training part's capacity result go into the model state.
    const auto rows = static_cast<double>(table.rows);
    state.set_split(core::Value(static_cast<double>(parts->train.rows) / rows),
                    core::Value(static_cast<double>(parts->validation.rows) / rows));
    state.train_capacity_result = parts->train_result.to_value();

    // The validation part, then the training part to its file or to standard output.
    core::csv::save_table(valfile, parts->validation);
    if (train_to_stdout) {
        std::string text;
        core::csv::append_table(text, parts->train);
        io.out << text;
        core::standard_streams::check(io.out);
    } else {
        core::csv::save_table(trainfile.as_str(), parts->train);
    }
    // Only once both parts are in place: a split that fails on its outputs leaves the stored
    // split as it was.
    state.save();
    log_banner("Ending Data Splitting.", false);
}

}  // namespace

int run_split_trainval(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // The console handler is added once the options are parsed and stays until the frame's
    // failure path has written its records, "Processing ended due to: ..." among them.
    std::optional<core::logme::Scope> console;
    return model::run_in_frame(frame(), args, io, [&](const core::Value& options) {
        console.emplace(core::logme::logme(false, std::nullopt, io));
        split(options, io);
    });
}

}  // namespace quvenor::selection
