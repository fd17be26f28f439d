// The measuring and data operations: each runs one command on files of the user folder and waits
// for it.
#include "backend/jobs/backend.hpp"

namespace quvenor::jobs {

// The path must directly follow -inputfile, since it is that option's value; the other meters take
// their files by position.
std::string Backend::capacity(const std::string& token, const std::string& filename, const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("capacity").literal("-inputfile").path(user.userdir, filename, "filename");
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

std::string Backend::modelmeter(const std::string& token, const std::string& filename, const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("model_meter_pt").path(user.userdir, filename, "filename");
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

std::string Backend::systemmeter(const std::string& token, const std::string& pythonpredictor,
                                 const std::string& ptmodel, const std::string& datafile, const Truth& json,
                                 const NumArg& optimize_class) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("system_meter")
        .path(user.userdir, pythonpredictor, "pythonpredictor")
        .path(user.userdir, ptmodel, "ptmodel")
        .path(user.userdir, datafile, "datafile");
    if (truth(json, "json", false)) line.literal("-json");
    const IntWord favoured = integer_word(optimize_class, "optimize_class", -1);
    // Only -1 leaves the option out, so class 0 gives "-O 0" and -2 would be passed on as well.
    // This differs from primeModel, where every negative number is dropped.
    if (favoured.value != -1) line.literal("-O").literal(favoured.text);
    return run_sync(user, line);
}

// Predictor, model and data stand in the order of the positional arguments in the bias meter's
// spec, and nothing else tells them apart.
std::string Backend::biasmeter(const std::string& token, const std::string& pythonpredictor, const std::string& ptmodel,
                               const std::string& datafile, const Truth& json) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("bias_meter")
        .path(user.userdir, pythonpredictor, "pythonpredictor")
        .path(user.userdir, ptmodel, "ptmodel")
        .path(user.userdir, datafile, "datafile");
    if (truth(json, "json", false)) line.literal("-json");
    return run_sync(user, line);
}

// The same file is input and output, so columns that are not selected are gone from it afterwards;
// a caller who still needs them must keep a copy. Each option is left out when its value is the
// neutral one: false, 0 for k, -1 for the class, or an empty column list.
std::string Backend::attributeRank(const std::string& token, const std::string& filename, const Truth& json,
                                   const Truth& just_rank, const NumArg& k, const NumArg& optimize_class,
                                   const std::vector<NumArg>& col_idxs_to_keep) {
    const User user = authenticate(token);
    JobLine line;
    // The table is read from the first path and replaced by its selected columns through the second.
    line.literal("attribute_select").path(user.userdir, filename, "filename").path(user.userdir, filename, "filename");
    if (truth(json, "json", false)) line.literal("-json");
    if (truth(just_rank, "just_rank", false)) line.literal("-just_rank");
    const IntWord limit = integer_word(k, "k", 0);
    // A k of 5 gives "-k 5" and 0 gives no limit at all; the test is for inequality, so a negative
    // number is passed on too.
    if (limit.value != 0) line.literal("-k").literal(limit.text);
    const IntWord favoured = integer_word(optimize_class, "optimize_class", -1);
    if (favoured.value != -1) line.literal("-O").literal(favoured.text);
    std::string kept;
    for (const NumArg& column : col_idxs_to_keep) {
        // The comma is put before every column but the first: 2, 0 and 5 become "2,0,5". Order and
        // duplicates stay as the caller gave them.
        kept += (kept.empty() ? "" : ",") + integer_word(column, "col_idxs_to_keep", 0).text;
    }
    if (!kept.empty()) line.literal("-keep").literal(kept);
    return run_sync(user, line);
}

// Only the validation file is positional; the input and training files are each the value of the
// option before them, so those pairs must stay together.
bool Backend::splittrainval(const std::string& token, const std::string& filename, const std::string& trainfile,
                            const std::string& valfile, const Truth& riskoverfit, const Truth& cleanfile,
                            const NumArg& forcesplit) {
    const User user = authenticate(token);
    JobLine line;
    line.literal("split_trainval")
        .path(user.userdir, valfile, "valfile")
        .literal("-inputfile")
        .path(user.userdir, filename, "filename")
        .literal("-trainfile")
        .path(user.userdir, trainfile, "trainfile");
    if (truth(riskoverfit, "riskoverfit", false)) line.literal("-riskoverfit");
    // Passed on every call, also with -1, while the switches around it appear only when true.
    line.literal("-forcesplit").literal(integer_word(forcesplit, "forcesplit", -1).text);
    if (truth(cleanfile, "cleanfile", false)) line.literal("--cleanfile");
    // The printed text is dropped. The method returns true once run_sync has returned, so a caller
    // learns of a failure only through an exception, never through false.
    run_sync(user, line);
    return true;
}

}  // namespace quvenor::jobs
