/*
 * Runs the training of the threshold classifier from command line to saved results.
 * run_buildMEClassifier prints a warning and passes build to the shared command frame, which
 * supplies the parsed options. build loads the model state, reads the training table, counts its
 * classes and has compute_thresholds find the cuts. It then stores the outcome twice, first as a
 * Python model file and then as fields of the state, both filled from the same MEModel so that
 * they agree.
 */
#include <filesystem>

#include "backend/builders/builder_commands.hpp"
#include "backend/builders/builder_io.hpp"
#include "backend/builders/energy_thresholds.hpp"
#include "backend/builders/me_model_file.hpp"
#include "backend/model/command_frame.hpp"
#include "backend/model/model_codes.hpp"
#include "backend/model/oktmodel.hpp"
#include "core/commands.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

QUVENOR_COMMAND_NAMES(BUILD_ME_CLASSIFIER)

namespace quvenor::builders {
namespace {

const char* const WARNING_LINE = "WARNING: USE THIS PROGRAM AT YOUR OWN RISK. IT OVERWRITES THE INPUT FILES.";

core::args::Spec me_spec() {
    core::args::Spec spec{.prog = core::commands::names::BUILD_ME_CLASSIFIER, .description = "Minimum Effort Classifier",
                          .arguments = file_arguments()};
    // build reads each option back under its flag without the leading dashes, so renaming a flag
    // here means changing the lookup there.
    spec.arguments.push_back({.flags = {"--verbose"}, .action = core::args::Action::StoreTrue,
                              .help = "Output Intermediate Prints"});
    spec.arguments.push_back({.flags = {"-stopat"}, .default_value = core::Value(1.0), .type = core::args::Type::Float,
                              .help = "Max Accuracy Threshold 0-1.0"});
    spec.arguments.push_back({.flags = {"-w_zip"}, .action = core::args::Action::StoreTrue,
                              .help = "Try zip distribution weights instead of w=1"});
    return spec;
}

// The number of distinct class values, each truncated toward zero.
std::int64_t count_classes(const Table& arr) {
    // This is a count of distinct values, not the highest class plus one. Labels 0 and 2 give 2,
    // and compute_thresholds then refuses label 2 as out of range, so classes have to run from 0
    // without gaps.
    std::vector<std::int64_t> labels;
    labels.reserve(arr.rows);
    for (std::size_t r = 0; r < arr.rows; ++r) labels.push_back(class_of(arr.at(r, arr.cols - 1)));
    std::sort(labels.begin(), labels.end());
    return std::unique(labels.begin(), labels.end()) - labels.begin();
}

void build(const core::Value& options, const core::commands::JobIO& io) {
    core::log::Logger& log = core::log::root();
    const std::string modelfile = options["MODELFILE"].as_str();
    const std::string trainingfile = options["TRAININGFILE"].as_str();
    const bool w_zip = options["w_zip"].as_bool();
    model::log_banner("Starting Build DT Classifier.", true);
    log.info("Starting " + io.program + " on " + trainingfile);

    // The model state beside the model file, loaded so that what earlier steps stored survives.
    log.info("Creating/Loading State...");
    const std::string state_path = model::state_path_beside(modelfile);
    model::OKTModel okt(state_path);
    // On a first build there is no state file yet, and the state stays as constructed.
    if (std::filesystem::exists(state_path)) okt.load();

    // The training table, its class count and the cut table of its row energies.
    log.info("Loading...");
    const Table arr = load_cleaned_table(trainingfile);
    const std::int64_t n_classes = count_classes(arr);
    okt.n_classes = n_classes;
    const std::size_t d = arr.cols - 1;
    const std::size_t r = arr.rows;
    // The state must be loaded by now, because a weighted build takes its attribute ranking from
    // it.
    const ThresholdResult found = compute_thresholds(arr, n_classes, &okt, w_zip);

    // The model file: the cuts in ascending order as a small stand-alone classifier.
    log.info("Saving model file " + modelfile + "...");
    // The cuts arrive in descending order and are reversed here, since the generated classifier
    // searches them with np.searchsorted, which needs ascending values.
    MEModel model{.ascending = {found.thresholds.rbegin(), found.thresholds.rend()},
                  .n_classes = n_classes,
                  .w_zip = w_zip,
                  .w = found.w.value_or(std::vector<double>{}),
                  .default_label = found.olditem.label,
                  .n_attributes = d};
    // The model file is written before the state is filled and saved, so an exception up to this
    // point skips the save.
    core::files::write_file_atomic(modelfile, model_file_text(model));

    // The model state's fields of a threshold classifier, then the state saved once.
    const std::int64_t k = static_cast<std::int64_t>(model.ascending.size());
    okt.setModel(modelfile, model::ECMODEL);
    okt.n_components = static_cast<std::int64_t>(d);
    okt.numthresholds = k;
    okt.default_label = model.default_label;
    // A weighted model also counts one weight per attribute: 3 cuts over 4 attributes give 7,
    // while MEC below stays at 3. The generated model file adds the same number.
    if (w_zip) okt.numthresholds = k + static_cast<std::int64_t>(d);
    okt.target_acc = options["stopat"].as_float();
    // The two lists are filled in step, so entry i of both describes the same cut.
    core::Value cuts = core::Value::list();
    core::Value labels = core::Value::list();
    for (const Cut& cut : model.ascending) {
        cuts.append(cut.energy);
        labels.append(static_cast<double>(cut.label));
    }
    okt.energy_thresholds = cuts;
    // With more than two classes every cut needs its own label. With two, neighbouring cuts
    // alternate between the classes, so the label of the lowest cut is enough to derive the
    // others.
    if (n_classes > 2) {
        okt.leaf_labels = labels;
    } else {
        okt.start_label = model.ascending.front().label;
    }
    okt.MEC = k;
    // This is the accuracy on the training rows themselves: 9 majority rows out of 12 give 0.75.
    // The divisor cannot be zero, because compute_thresholds throws on an empty table.
    okt.accuracy = static_cast<double>(found.n_correct) / static_cast<double>(r);
    okt.save();

    log.info("Ending " + io.program);
    model::log_banner("Ending Build DT Classifier.", false);
}

}  // namespace

int run_buildMEClassifier(const std::vector<std::string>& args, core::commands::JobIO& io) {
    // Written and flushed before the arguments are handed on, so the warning appears even if they
    // are then refused.
    io.out << WARNING_LINE << "\n" << std::flush;
    const model::CommandFrame frame{.spec = me_spec(), .input = "TRAININGFILE", .quiet = true, .outputs = model::model_files};
    return model::run_in_frame(frame, args, io, [&io](const core::Value& options) { build(options, io); });
}

}  // namespace quvenor::builders
