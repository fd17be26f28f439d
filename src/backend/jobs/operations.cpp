#include "backend/jobs/operations.hpp"

#include "core/command_names.hpp"
#include "core/errors.hpp"

namespace quvenor::jobs {

namespace {

Parameter text(std::string_view name) { return {name, ParamKind::Text, std::nullopt}; }
// A file name the caller may leave out; the operation then refuses it as missing.
Parameter optional_text(std::string_view name) { return {name, ParamKind::Text, core::Value()}; }
Parameter integer(std::string_view name, std::int64_t fallback) { return {name, ParamKind::Number, core::Value(fallback)}; }
Parameter number(std::string_view name, std::optional<double> fallback) {
    return {name, ParamKind::Number, fallback ? std::optional(core::Value(*fallback)) : std::nullopt};
}
Parameter truth(std::string_view name) { return {name, ParamKind::Truth, core::Value(false)}; }
Parameter numbers(std::string_view name) { return {name, ParamKind::Numbers, core::Value(core::List{})}; }

Word lit(std::string_view word) { return {Word::Literal, word}; }
Word path(std::string_view param) { return {Word::Path, {}, param}; }
Word bare_path(std::string_view param) { return {Word::BarePath, {}, param}; }
Word integer_after(std::string_view option, std::string_view param) { return {Word::Integer, option, param}; }
Word number_after(std::string_view option, std::string_view param) { return {Word::Number, option, param}; }
Word flag(std::string_view option, std::string_view param) { return {Word::Flag, option, param}; }
Word unless_default(std::string_view option, std::string_view param) { return {Word::UnlessDefault, option, param}; }
Word unless_negative(std::string_view option, std::string_view param) { return {Word::UnlessNegative, option, param}; }
Word joined(std::string_view option, std::string_view param) { return {Word::Joined, option, param}; }
Word accepted(std::string_view param) { return {Word::Accepted, {}, param}; }

template <class T>
T argument_as(const std::vector<Argument>& args, std::size_t index) {
    if (index >= args.size()) return T{};
    if (const T* given = std::get_if<T>(&args[index])) return *given;
    return T{};
}

class LineBuilder {
public:
    LineBuilder(const Operation& op, const std::string& userdir, const std::vector<Argument>& args)
        : op_(op), userdir_(userdir), args_(args) {
        line_.literal(std::string(op.command));
    }

    void add(const Word& word) {
        switch (word.kind) {
            case Word::Literal: line_.literal(std::string(word.text)); break;
            case Word::Path: line_.path(userdir_, file(word.param), word.param); break;
            case Word::BarePath: line_.path(userdir_, file(word.param), word.param, /*quoted=*/false); break;
            case Word::Integer: line_.literal(std::string(word.text)).literal(integer(word.param).text); break;
            case Word::Number: {
                const Parameter& p = op_.param(word.param);
                const std::optional<double> fallback =
                    p.fallback ? std::optional(p.fallback->as_float()) : std::nullopt;
                line_.literal(std::string(word.text)).literal(number_word(num(word.param), word.param, fallback));
                break;
            }
            case Word::Flag:
                if (flag(word.param)) line_.literal(std::string(word.text));
                break;
            case Word::UnlessDefault: {
                const IntWord value = integer(word.param);
                if (value.value != op_.param(word.param).fallback->as_int()) option(word.text, value.text);
                break;
            }
            case Word::UnlessNegative: {
                const IntWord value = integer(word.param);
                if (value.value >= 0) option(word.text, value.text);
                break;
            }
            case Word::Joined: {
                std::string kept;
                for (const NumArg& item : argument_as<std::vector<NumArg>>(args_, index(word.param))) {
                    kept += (kept.empty() ? "" : ",") + integer_word(item, word.param, 0).text;
                }
                if (!kept.empty()) option(word.text, kept);
                break;
            }
            case Word::Accepted: flag(word.param); break;
        }
    }

    JobLine take() { return std::move(line_); }

private:
    std::size_t index(std::string_view param) const { return static_cast<std::size_t>(&op_.param(param) - op_.params.data()); }
    void option(std::string_view option, const std::string& value) { line_.literal(std::string(option)).literal(value); }

    const std::string& file(std::string_view param) {
        const std::size_t i = index(param);
        if (i < args_.size()) {
            if (const auto* name = std::get_if<std::string>(&args_[i])) return file_name(*name, param);
        }
        throw core::ValueError(std::string(param) + " is required");
    }
    NumArg num(std::string_view param) const { return argument_as<NumArg>(args_, index(param)); }
    IntWord integer(std::string_view param) const {
        return integer_word(num(param), param, op_.param(param).fallback->as_int());
    }
    bool flag(std::string_view param) const {
        return truth(argument_as<Truth>(args_, index(param)), param, op_.param(param).fallback->truthy());
    }

    const Operation& op_;
    const std::string& userdir_;
    const std::vector<Argument>& args_;
    JobLine line_;
};

}  // namespace

const Parameter& Operation::param(std::string_view wanted) const {
    for (const Parameter& p : params) {
        if (p.name == wanted) return p;
    }
    throw core::KeyError(std::string(name) + " has no parameter " + std::string(wanted));
}

JobLine job_line(const Operation& op, const std::string& userdir, const std::vector<Argument>& args) {
    LineBuilder builder(op, userdir, args);
    for (const Word& word : op.words) builder.add(word);
    return builder.take();
}

namespace ops {

namespace names = core::commands::names;

// Measuring and data operations.
const Operation capacity{"capacity", names::CAPACITY, Answer::Printed,
                         {text("filename"), truth("json")},
                         {lit("-inputfile"), path("filename"), flag("-json", "json")}};
const Operation modelmeter{"modelmeter", names::MODEL_METER_PT, Answer::Printed,
                           {text("filename"), truth("json")},
                           {path("filename"), flag("-json", "json")}};
const Operation systemmeter{
    "systemmeter", names::SYSTEM_METER, Answer::Printed,
    {text("pythonpredictor"), text("ptmodel"), text("datafile"), truth("json"), integer("optimize_class", -1)},
    {path("pythonpredictor"), path("ptmodel"), path("datafile"), flag("-json", "json"),
     unless_default("-O", "optimize_class")}};
const Operation biasmeter{"biasmeter", names::BIAS_METER, Answer::Printed,
                          {text("pythonpredictor"), text("ptmodel"), text("datafile"), truth("json")},
                          {path("pythonpredictor"), path("ptmodel"), path("datafile"), flag("-json", "json")}};
// The table is read from the first path and replaced by its selected columns through the second.
const Operation attributeRank{
    "attributeRank", names::ATTRIBUTE_SELECT, Answer::Printed,
    {text("filename"), truth("json"), truth("just_rank"), integer("k", 0), integer("optimize_class", -1),
     numbers("col_idxs_to_keep")},
    {path("filename"), path("filename"), flag("-json", "json"), flag("-just_rank", "just_rank"),
     unless_default("-k", "k"), unless_default("-O", "optimize_class"), joined("-keep", "col_idxs_to_keep")}};
const Operation splittrainval{
    "splittrainval", names::SPLIT_TRAINVAL, Answer::Done,
    {text("filename"), text("trainfile"), text("valfile"), truth("riskoverfit"), truth("cleanfile"),
     integer("forcesplit", -1)},
    {path("valfile"), lit("-inputfile"), path("filename"), lit("-trainfile"), path("trainfile"),
     flag("-riskoverfit", "riskoverfit"), integer_after("-forcesplit", "forcesplit"), flag("--cleanfile", "cleanfile")}};

// Building operations; path words come model file first.
const Operation buildModel{
    "buildModel", names::AUTOSIZING_THERMAL_NN, Answer::Background,
    {text("trainfile"), text("valfile"), text("modelfile"), integer("rigor", 1), truth("balance")},
    {path("modelfile"), path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"),
     flag("-balance", "balance")}};
// w_rand and w_z are accepted for the callers' sake; the builder has no use for them.
const Operation buildMEModel{
    "buildMEModel", names::BUILD_ME_CLASSIFIER, Answer::Background,
    {text("trainfile"), text("valfile"), text("modelfile"), number("target", 1.0), truth("w_rand"), truth("w_z")},
    {path("modelfile"), path("trainfile"), path("valfile"), number_after("-stopat", "target"), accepted("w_rand"),
     accepted("w_z")}};
const Operation buildXGBModel{"buildXGBModel", names::MEASURED_XGBOOST, Answer::Background,
                              {text("trainfile"), text("valfile"), text("modelfile")},
                              {path("modelfile"), path("trainfile"), path("valfile")}};
const Operation primeModel{
    "primeModel", names::TRAIN_PYTORCH_SIGMOID, Answer::Background,
    {text("trainfile"), text("valfile"), text("modelfile"), number("target", std::nullopt), integer("favor_class", -1),
     truth("balance")},
    {path("modelfile"), path("trainfile"), path("valfile"), number_after("-stopat", "target"),
     flag("-balance_batches", "balance"), unless_negative("-O", "favor_class")}};
const Operation rigorRun{
    "rigorRun", names::TRAIN_RIGOR, Answer::Background,
    {text("modelfile"), text("cleanfile"), integer("rigor", 10), integer("optimize_class", -1), truth("balance"),
     integer("forcesplit", -1)},
    {path("modelfile"), path("cleanfile"), integer_after("-num_seeds", "rigor"), lit("-backend_dir"), lit("./"),
     integer_after("-forcesplit", "forcesplit"), unless_negative("-optimize_for_class", "optimize_class"),
     flag("-balance", "balance")}};

// Estimating and model-export operations.
const Operation printModel{"printModel", names::PRINTMODEL_PT, Answer::Printed, {text("filename")}, {path("filename")}};
const Operation estimateRigorTime{
    "estimateRigorTime", names::PREDICT_RIGOR_TIME, Answer::Printed,
    {optional_text("trainfile"), optional_text("valfile"), integer("rigor", 10), truth("json")},
    {path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"), flag("-json", "json")}};
const Operation estimateBuildTime{
    "estimateBuildTime", names::PREDICT_BUILD_TIME, Answer::Printed,
    {text("trainfile"), text("valfile"), integer("rigor", 1), truth("json")},
    {path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"), flag("-json", "json")}};
const Operation estimatePrimingTime{
    "estimatePrimingTime", names::PREDICT_SGD_TIME, Answer::Printed,
    {text("modelfile"), text("trainfile"), text("valfile"), truth("json")},
    {path("modelfile"), path("trainfile"), path("valfile"), flag("-json", "json")}};
// --verbose always: the answer is the exporter's description of the graph.
const Operation getONNXModel{"getONNXModel", names::EXPORT, Answer::Printed,
                             {text("modelfile"), text("onnxfile")},
                             {path("modelfile"), path("onnxfile"), lit("--verbose")}};
const Operation toPythonPredictor{"toPythonPredictor", names::TO_PYTHON_PREDICTOR, Answer::Printed,
                                  {text("oktfile"), truth("turbo")},
                                  {path("oktfile"), flag("-turbo", "turbo")}};
const Operation get_model_info{"get_model_info", names::GET_MODEL_INFO, Answer::Printed,
                               {text("oktfile")},
                               {bare_path("oktfile")}};

}  // namespace ops

const std::vector<const Operation*>& operations() {
    static const std::vector<const Operation*> rows = {
        &ops::capacity,          &ops::printModel,   &ops::modelmeter,        &ops::systemmeter,
        &ops::estimateBuildTime, &ops::estimatePrimingTime, &ops::splittrainval, &ops::buildModel,
        &ops::buildMEModel,      &ops::primeModel,   &ops::toPythonPredictor, &ops::getONNXModel,
        &ops::estimateRigorTime, &ops::rigorRun,     &ops::biasmeter,         &ops::attributeRank,
        &ops::buildXGBModel,     &ops::get_model_info,
    };
    return rows;
}

}  // namespace quvenor::jobs
