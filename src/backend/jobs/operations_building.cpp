// The building operations: each starts its build as the backend's job and returns true at once;
// the caller polls isBusy until the build has ended. Path words come model file first.
#include "backend/jobs/backend.hpp"

namespace quvenor::jobs {

// Every argument is turned into a word before run_background is reached, so an exception from
// authenticate or from a conversion leaves no build started. The same holds for the other builds
// below.
bool Backend::buildModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                         const std::string& modelfile, const NumArg& rigor, const Truth& balance) {
    const User user = authenticate(token);
    JobLine line;
    // The model file goes first although the caller gives it last; the command tells the three
    // files apart by position only. The 1 handed to integer_word is the one estimateBuildTime
    // uses, so change both together or the estimate describes a different build.
    line.literal("autosizing_thermal_NN")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile")
        .literal("-num_seeds")
        .literal(integer_word(rigor, "rigor", 1).text);
    if (truth(balance, "balance", false)) line.literal("-balance");
    return run_background(user, line);
}

bool Backend::buildMEModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                           const std::string& modelfile, const NumArg& target, const Truth& w_rand, const Truth& w_z) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("buildMEClassifier")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile")
        .literal("-stopat")
        .literal(number_word(target, "target", 1.0));
    // Accepted for the callers' sake; the builder has no use for them.
    truth(w_rand, "w_rand", false);
    // The result is dropped here as well, but the conversion still runs, so an exception from it
    // ends the call before the build starts.
    truth(w_z, "w_z", false);
    return run_background(user, line);
}

bool Backend::buildXGBModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                            const std::string& modelfile) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("measured_xgboost")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile");
    return run_background(user, line);
}

// Unlike buildMEModel, which hands number_word 1.0 for the target, this passes std::nullopt, so
// there is no number here to fall back on. The switch for balance is also spelled differently from
// the one buildModel and rigorRun add.
bool Backend::primeModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                         const std::string& modelfile, const NumArg& target, const NumArg& favor_class,
                         const Truth& balance) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("train_pytorch_sigmoid")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, trainfile, "trainfile")
        .path(user.userdir, valfile, "valfile")
        .literal("-stopat")
        .literal(number_word(target, "target", std::nullopt));
    if (truth(balance, "balance", false)) line.literal("-balance_batches");
    const IntWord favoured = integer_word(favor_class, "favor_class", -1);
    // Class 0 is a real choice and gives "-O 0"; -1 and every other negative number leave the
    // option out.
    if (favoured.value >= 0) line.literal("-O").literal(favoured.text);
    return run_background(user, line);
}

// Takes one data file instead of a training and validation pair, and hands the split on as an
// option. -forcesplit is part of the line on each call, even with -1, whereas the class option
// appears only for a class of 0 or more.
bool Backend::rigorRun(const std::string& token, const std::string& modelfile, const std::string& cleanfile,
                       const NumArg& rigor, const NumArg& optimize_class, const Truth& balance,
                       const NumArg& forcesplit) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("train_rigor")
        .path(user.userdir, modelfile, "modelfile")
        .path(user.userdir, cleanfile, "cleanfile")
        .literal("-num_seeds")
        .literal(integer_word(rigor, "rigor", 10).text)
        .literal("-backend_dir")
        .literal("./")
        .literal("-forcesplit")
        .literal(integer_word(forcesplit, "forcesplit", -1).text);
    const IntWord favoured = integer_word(optimize_class, "optimize_class", -1);
    // This command names its class option -optimize_for_class, not -O as in primeModel, so the two
    // lines cannot share their wording.
    if (favoured.value >= 0) line.literal("-optimize_for_class").literal(favoured.text);
    if (truth(balance, "balance", false)) line.literal("-balance");
    return run_background(user, line);
}

}  // namespace quvenor::jobs
