#include "backend/autosizing/autosizing_command.hpp"

#include <cmath>
#include <filesystem>
#include <string>

#include "backend/autosizing/network.hpp"
#include "backend/autosizing/preprocess.hpp"
#include "backend/autosizing/tensor_engine.hpp"
#include "backend/capacity/engine.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/clock.hpp"
#include "core/commands.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"
#include "core/rng.hpp"

QUVENOR_COMMAND_NAMES(AUTOSIZING_THERMAL_NN)

namespace quvenor::autosizing {
namespace {

const char* const WARNING_LINE = "WARNING: USE THIS PROGRAM AT YOUR OWN RISK. IT OVERWRITES THE INPUT FILES.";

core::args::Spec spec() {
    using core::args::Action;
    using core::args::Type;
    return {.prog = core::commands::names::AUTOSIZING_THERMAL_NN,
            .description = "Train model piece by piece",
            .arguments = {
                {.flags = {"MODELFILE"}, .type = Type::Str,
                 .help = "Filename of model to save to (by default saves as PyTorch, optional JSON save)"},
                {.flags = {"TRAININGFILE"}, .type = Type::Str,
                 .help = "Cleaned training data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"VALFILE"}, .type = Type::Str, .help = "Cleaned validation data as CSV (produced by Ostrelle(tm))"},
                {.flags = {"--json"}, .action = Action::StoreTrue,
                 .help = "Save the neural nets forward pass as JSON, not PyTorch."},
                {.flags = {"--stop_cond"}, .action = Action::StoreTrue, .help = "Use stop cond(only for Quvenor Researchers)"},
                {.flags = {"--verbose"}, .action = Action::StoreTrue, .help = "Output Intermediate Prints"},
                {.flags = {"-num_seeds"}, .default_value = core::Value(1), .type = Type::Int,
                 .help = "Increase this to trade off higher accuracy for compute time"},
                {.flags = {"-optimize_for_class"}, .default_value = core::Value(-1), .type = Type::Int,
                 .help = "Optimize For a specific class over others"},
                {.flags = {"-balance"}, .action = Action::StoreTrue, .help = "Balance dataset by subsampling majority class"},
            }};
}

// The untouched copy of a table file: its name less the last four characters, "_unchanged.csv".
std::string unchanged_copy(const std::string& path) {
    return path.substr(0, path.size() < 4 ? 0 : path.size() - 4) + "_unchanged.csv";
}

double accuracy(const AutoSizingNN& net, const Table& arr) { return net.validate(arr).first; }
double accuracy(const AutoSizingNNMulti& net, const Table& arr) { return net.validate(arr); }

struct Build {
    const core::Value& options;
    const std::string& modelfile;
    Table& arr;          // the training table as the growth gets it
    const Table& val;    // the prepared validation table
    std::int64_t n_classes;
    double preprocess_time_elapsed;
};

// Measures the training table, grows the network on it, logs the accuracies and writes the file.
template <typename Net>
void grow(Net& net, const Build& build) {
    core::log::Logger& log = core::log::root();
    // The capacity bound and the best guess, measured on the very table the growth is given.
    const capacity::CapacityResult r = capacity::multiclasscapreq_np_fast(build.arr, static_cast<int>(build.n_classes));
    net.Upper_Bound_MEC = static_cast<Bits>(r.capacity);
    net.best_guess_accuracy = r.bestguess / 100.0;
    // Grow the hidden layer unit by unit, then the output unit.
    const GrowthResult grown = net.progessive_train(build.arr, build.val, build.options["stop_cond"].as_bool(),
                                                    build.options["verbose"].as_bool(), -1);
    log.info("\nDone Training");
    const double time_elapsed = (core::epoch_seconds() - grown.since) + build.preprocess_time_elapsed;
    log.info(core::py::format(static_cast<double>(grown.num_unlearned), ".0f") + " training examples left unlearned");
    // Accuracies on the validation table and on the rows trained on; logged only.
    const double val_acc = accuracy(net, build.val);
    const double train_acc = accuracy(net, build.arr);
    log.info("Training Accuracy:   " + core::py::format(core::py::round(train_acc * 100.0, 2), ".2f") + "%");
    log.info("Validation Accuracy: " + core::py::format(core::py::round(val_acc * 100.0, 2), ".2f") + "%");
    log.info("ONeuron PreTraining completed in " + model::duration_text(time_elapsed));
    log.info("Saving Model...");
    net.save(build.modelfile);
}

void build(const core::Value& options, const core::commands::JobIO& io) {
    core::log::Logger& log = core::log::root();
    const std::string modelfile = options["MODELFILE"].as_str();
    const std::string trainingfile = options["TRAININGFILE"].as_str();
    const std::string valfile = options["VALFILE"].as_str();
    model::log_banner("Starting Autosizing NN.", true);
    log.info("Starting building on " + trainingfile);
    log.info("Loading Data");

    // The model state beside the model file, loaded when one exists.
    model::OKTModel okt(model::state_path_beside(modelfile));
    if (std::filesystem::exists(okt.filename.as_str())) okt.load();
    // The training table; the class count is the number of distinct identifiers present.
    Table train = core::csv::load_table(trainingfile);
    okt.n_components = static_cast<std::int64_t>(train.cols) - 1;
    const std::int64_t n_classes = count_classes(train);
    Table val = core::csv::load_table(valfile);
    // Untouched copies of both tables, validation first.
    core::csv::save_table(unchanged_copy(valfile), val);
    core::csv::save_table(unchanged_copy(trainingfile), train);

    // Rank codes and projection for both tables, written over the input files.
    Preprocessed prepared = preprocess(std::move(train), std::move(val), okt, n_classes);
    core::csv::save_table(valfile, prepared.val_tensor);
    core::csv::save_table(trainingfile, prepared.train_tensor);
    // Balancing on request, in memory only: the written training file keeps every row.
    Table arr = options["balance"].as_bool() ? balance(std::move(prepared.train_tensor), n_classes)
                                             : std::move(prepared.train_tensor);
    // The shared generator starts again from 0 for the growth; the state learns the class count.
    log.info("Done Loading Data\n");
    core::rng::seed(0);
    okt.n_classes = n_classes;

    // A binary or a multiclass network over the columns of the table it is grown on.
    const std::size_t d = arr.cols - 1;
    const Build build{options, modelfile, arr, prepared.val_tensor, n_classes, prepared.preprocess_time_elapsed};
    if (n_classes > 2) {
        AutoSizingNNMulti net(n_classes, d);
        grow(net, build);
    } else {
        AutoSizingNN net(d);
        grow(net, build);
    }
    log.info("\nNow go run SGD training yourself or use our optimized blazingly fast code(we suggest the latter)");
    if (prepared.do_pca) log.info("Train and Validation files preprocessed");
    okt.save();
    model::log_banner("Ending Autosizing NN.", false);
    log.info("Ending " + io.program);
}

}  // namespace

int run_autosizing_thermal_NN(const std::vector<std::string>& args, core::commands::JobIO& io) {
    core::logme::set_up();
    io.out << WARNING_LINE << "\n" << std::flush;
    seed_tensor_generator(0);
    core::rng::seed(0);
    const auto outputs = [](const core::Value& options) {
        std::vector<std::string> paths = model::model_files(options);
        for (const char* table : {"TRAININGFILE", "VALFILE"}) {
            paths.push_back(options[table].as_str());
            paths.push_back(unchanged_copy(options[table].as_str()));
        }
        return paths;
    };
    const model::CommandFrame frame{.spec = spec(), .input = "TRAININGFILE", .quiet = true, .outputs = outputs};
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) { build(options, io); });
}

}  // namespace quvenor::autosizing
