// The typed doors of the job operations: each hands its arguments, in its row's parameter order,
// to Backend::perform.
#include "backend/jobs/backend.hpp"

namespace quvenor::jobs {

namespace {

// A missing name becomes a default-constructed Argument and not an empty text, so perform can tell
// "no name given" from a name that is empty.
Argument given(const std::optional<std::string>& name) { return name ? Argument(*name) : Argument(); }

}  // namespace

// The list in braces is matched to the operation's parameters by position, so it must keep their
// order. as_str then takes the text out of the Value that perform returns.
std::string Backend::capacity(const std::string& token, const std::string& filename, const Truth& json) {
    return perform(ops::capacity, token, {filename, json}).as_str();
}

std::string Backend::modelmeter(const std::string& token, const std::string& filename, const Truth& json) {
    return perform(ops::modelmeter, token, {filename, json}).as_str();
}

// The three names are all strings, so exchanging two of them would still compile and would only
// show as the wrong file being measured.
std::string Backend::systemmeter(const std::string& token, const std::string& pythonpredictor,
                                 const std::string& ptmodel, const std::string& datafile, const Truth& json,
                                 const NumArg& optimize_class) {
    return perform(ops::systemmeter, token, {pythonpredictor, ptmodel, datafile, json, optimize_class}).as_str();
}

std::string Backend::biasmeter(const std::string& token, const std::string& pythonpredictor, const std::string& ptmodel,
                               const std::string& datafile, const Truth& json) {
    return perform(ops::biasmeter, token, {pythonpredictor, ptmodel, datafile, json}).as_str();
}

// The column list travels as one Argument, not as one per column, so the list in braces has six
// entries however many columns are kept.
std::string Backend::attributeRank(const std::string& token, const std::string& filename, const Truth& json,
                                   const Truth& just_rank, const NumArg& k, const NumArg& optimize_class,
                                   const std::vector<NumArg>& col_idxs_to_keep) {
    return perform(ops::attributeRank, token, {filename, json, just_rank, k, optimize_class, col_idxs_to_keep}).as_str();
}

// The operations declared bool read their result with truthy instead of as_str, as there is no
// text to hand back.
bool Backend::splittrainval(const std::string& token, const std::string& filename, const std::string& trainfile,
                            const std::string& valfile, const Truth& riskoverfit, const Truth& cleanfile,
                            const NumArg& forcesplit) {
    return perform(ops::splittrainval, token, {filename, trainfile, valfile, riskoverfit, cleanfile, forcesplit})
        .truthy();
}

// The order here is the caller's, with the model file after the data files. The model-first order
// of the command line plays no part in this list.
bool Backend::buildModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                         const std::string& modelfile, const NumArg& rigor, const Truth& balance) {
    return perform(ops::buildModel, token, {trainfile, valfile, modelfile, rigor, balance}).truthy();
}

// w_rand and w_z are handed over even though the builder has no use for them; leaving them out
// would make the list shorter than the operation's parameters.
bool Backend::buildMEModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                           const std::string& modelfile, const NumArg& target, const Truth& w_rand, const Truth& w_z) {
    return perform(ops::buildMEModel, token, {trainfile, valfile, modelfile, target, w_rand, w_z}).truthy();
}

bool Backend::buildXGBModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                            const std::string& modelfile) {
    return perform(ops::buildXGBModel, token, {trainfile, valfile, modelfile}).truthy();
}

// target and favor_class share the type NumArg, so the compiler cannot notice if they change
// places.
bool Backend::primeModel(const std::string& token, const std::string& trainfile, const std::string& valfile,
                         const std::string& modelfile, const NumArg& target, const NumArg& favor_class,
                         const Truth& balance) {
    return perform(ops::primeModel, token, {trainfile, valfile, modelfile, target, favor_class, balance}).truthy();
}

// The class comes before balance and the split after it, whereas primeModel ends with balance; do
// not copy one list to the other.
bool Backend::rigorRun(const std::string& token, const std::string& modelfile, const std::string& cleanfile,
                       const NumArg& rigor, const NumArg& optimize_class, const Truth& balance,
                       const NumArg& forcesplit) {
    return perform(ops::rigorRun, token, {modelfile, cleanfile, rigor, optimize_class, balance, forcesplit}).truthy();
}

std::string Backend::printModel(const std::string& token, const std::string& filename) {
    return perform(ops::printModel, token, {filename}).as_str();
}

// The names may be absent here, so they go through given; dereferencing an empty optional instead
// would be undefined behaviour.
std::string Backend::estimateRigorTime(const std::string& token, const std::optional<std::string>& trainfile,
                                       const std::optional<std::string>& valfile, const NumArg& rigor,
                                       const Truth& json) {
    return perform(ops::estimateRigorTime, token, {given(trainfile), given(valfile), rigor, json}).as_str();
}

// Passes its names directly because they are plain strings and always present, unlike those of
// estimateRigorTime.
std::string Backend::estimateBuildTime(const std::string& token, const std::string& trainfile,
                                       const std::string& valfile, const NumArg& rigor, const Truth& json) {
    return perform(ops::estimateBuildTime, token, {trainfile, valfile, rigor, json}).as_str();
}

// The model file leads this list, while in primeModel it comes third.
std::string Backend::estimatePrimingTime(const std::string& token, const std::string& modelfile,
                                         const std::string& trainfile, const std::string& valfile, const Truth& json) {
    return perform(ops::estimatePrimingTime, token, {modelfile, trainfile, valfile, json}).as_str();
}

// Source model first, then the file to be written, as in the signature; both are strings and known
// by position only.
std::string Backend::getONNXModel(const std::string& token, const std::string& modelfile, const std::string& onnxfile) {
    return perform(ops::getONNXModel, token, {modelfile, onnxfile}).as_str();
}

std::string Backend::toPythonPredictor(const std::string& token, const std::string& oktfile, const Truth& turbo) {
    return perform(ops::toPythonPredictor, token, {oktfile, turbo}).as_str();
}

// Even a single argument goes in braces, since perform takes a list.
std::string Backend::get_model_info(const std::string& token, const std::string& oktfile) {
    return perform(ops::get_model_info, token, {oktfile}).as_str();
}

}  // namespace quvenor::jobs
