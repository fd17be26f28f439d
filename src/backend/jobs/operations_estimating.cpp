// The estimating and model-export operations: each runs one command on files of the user folder
// and returns what it printed.
#include "backend/jobs/backend.hpp"

namespace quvenor::jobs {

// The text run_sync gives back is handed to the caller unchanged, as in the other operations here,
// so the format is set by the command and by the options on its line.
std::string Backend::printModel(const std::string& token, const std::string& filename) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("printmodel_pt").path(user.userdir, filename, "filename");
    return run_sync(user, line);
}

// Both file names are optional, so they pass through file_name, with the parameter's name, before
// path can use them. The 10 for rigor equals the one in rigorRun, which keeps an estimate without
// special settings in step with the run it describes.
std::string Backend::estimateRigorTime(const std::string& token, const std::optional<std::string>& trainfile,
                                       const std::optional<std::string>& valfile, const NumArg& rigor,
                                       const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("predict_rigor_time")
        .path(user.userdir, file_name(trainfile, "trainfile"), "trainfile")
        .path(user.userdir, file_name(valfile, "valfile"), "valfile")
        .literal("-num_seeds")
        .literal(integer_word(rigor, "rigor", 10).text);
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

// The counterpart of buildModel: its file names are plain strings that go straight to path, and
// its rigor number is 1 where estimateRigorTime has 10.
std::string Backend::estimateBuildTime(const std::string& token, const std::string& trainfile,
                                       const std::string& valfile, const NumArg& rigor, const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("predict_build_time")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile")
        .literal("-num_seeds")
        .literal(integer_word(rigor, "rigor", 1).text);
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

// The paths follow the order primeModel uses, model file first. No target, class or balance
// setting enters the line, so the estimate cannot vary with those arguments of primeModel.
std::string Backend::estimatePrimingTime(const std::string& token, const std::string& modelfile,
                                         const std::string& trainfile, const std::string& valfile, const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("predict_sgd_time")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile");
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

// The first path is the model to be read and the second the exported file; swapping them would
// make the command take the one for the other.
std::string Backend::getONNXModel(const std::string& token, const std::string& modelfile, const std::string& onnxfile) {
    const User user = authenticate(token);
    JobLine line;
    // --verbose always: the result is the exporter's description of the graph.
    line.literal("export")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, onnxfile, "onnxfile")
        .literal("--verbose");
    return run_sync(user, line);
}

std::string Backend::toPythonPredictor(const std::string& token, const std::string& oktfile, const Truth& turbo) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("toPythonPredictor").path(user.userdir, oktfile, "oktfile");
    // The switch is added only for a true value; a false one leaves the line with just the command
    // and the path, as there is no word for "off".
    if (truth(turbo, "turbo", false)) line.literal("-turbo");
    return run_sync(user, line);
}

std::string Backend::get_model_info(const std::string& token, const std::string& oktfile) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("get_model_info").path(user.userdir, oktfile, "oktfile", /*quoted=*/false);
    return run_sync(user, line);
}

}  // namespace quvenor::jobs
