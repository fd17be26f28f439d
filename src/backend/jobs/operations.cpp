#include "backend/jobs/operations.hpp"

#include "core/command_names.hpp"
#include "core/errors.hpp"

namespace quvenor::jobs {

namespace {

// A file that the facade's caller always names.
Parameter text(std::string_view name) { return {name, ParamKind::Text, std::nullopt}; }
// A file that the facade names `default_name` when its caller names none.
Parameter file(std::string_view name, std::string_view default_name) {
    return {name, ParamKind::Text, std::nullopt, default_name};
}
// The same for a file that the operation's caller may leave out; the operation then refuses it
// as missing.
Parameter optional_file(std::string_view name, std::string_view default_name) {
    return {name, ParamKind::Text, core::Value(), default_name};
}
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

Send given(std::string_view param) { return {param, Sending::Given}; }
Send always(std::string_view param) { return {param, Sending::Always}; }
Send on_upload(std::string_view param) { return {param, Sending::OnUpload}; }
Send given_on_upload(std::string_view param) { return {param, Sending::GivenOnUpload}; }

// The working-folder files that the facade names for files its caller leaves out: what the split
// and the builds leave there, the cleaned table and the generated predictor.
constexpr std::string_view MODEL = "model.pt";
constexpr std::string_view STATE = "model.okt";
constexpr std::string_view CLEAN = "clean.csv";
constexpr std::string_view TRAIN = "train.csv";
constexpr std::string_view VAL = "val.csv";
constexpr std::string_view PREDICTOR = "a.py";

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
                for (const NumArg& item : argument_as<std::vector<NumArg>>(args_, op_.index(word.param))) {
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
    void option(std::string_view option, const std::string& value) { line_.literal(std::string(option)).literal(value); }

    const std::string& file(std::string_view param) {
        const std::size_t i = op_.index(param);
        if (i < args_.size()) {
            if (const auto* name = std::get_if<std::string>(&args_[i])) return file_name(*name, param);
        }
        throw core::ValueError(std::string(param) + " is required");
    }
    NumArg num(std::string_view param) const { return argument_as<NumArg>(args_, op_.index(param)); }
    IntWord integer(std::string_view param) const {
        return integer_word(num(param), param, op_.param(param).fallback->as_int());
    }
    bool flag(std::string_view param) const {
        return truth(argument_as<Truth>(args_, op_.index(param)), param, op_.param(param).fallback->truthy());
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

std::size_t Operation::index(std::string_view wanted) const {
    return static_cast<std::size_t>(&param(wanted) - params.data());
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
                         {file("filename", CLEAN), truth("json")},
                         {lit("-inputfile"), path("filename"), flag("-json", "json")},
                         {given_on_upload("filename")}};
const Operation modelmeter{"modelmeter", names::MODEL_METER_PT, Answer::Printed,
                           {file("filename", MODEL), truth("json")},
                           {path("filename"), flag("-json", "json")},
                           {given("filename")}};
const Operation systemmeter{
    "systemmeter", names::SYSTEM_METER, Answer::Printed,
    {file("pythonpredictor", PREDICTOR), file("ptmodel", MODEL), file("datafile", CLEAN), truth("json"),
     integer("optimize_class", -1)},
    {path("pythonpredictor"), path("ptmodel"), path("datafile"), flag("-json", "json"),
     unless_default("-O", "optimize_class")},
    {always("pythonpredictor"), given("ptmodel"), on_upload("datafile")}};
// The bias is measured on the training file unless another is named.
const Operation biasmeter{
    "biasmeter", names::BIAS_METER, Answer::Printed,
    {file("pythonpredictor", PREDICTOR), file("ptmodel", MODEL), file("datafile", TRAIN), truth("json")},
    {path("pythonpredictor"), path("ptmodel"), path("datafile"), flag("-json", "json")},
    {always("pythonpredictor"), given("ptmodel"), given("datafile")}};
// The table is read from the first path and replaced by its selected columns through the second.
// The facade checks the local table before it sends it, so its caller always names the file.
const Operation attributeRank{
    "attributeRank", names::ATTRIBUTE_SELECT, Answer::Printed,
    {text("filename"), truth("json"), truth("just_rank"), integer("k", 0), integer("optimize_class", -1),
     numbers("col_idxs_to_keep")},
    {path("filename"), path("filename"), flag("-json", "json"), flag("-just_rank", "just_rank"),
     unless_default("-k", "k"), unless_default("-O", "optimize_class"), joined("-keep", "col_idxs_to_keep")},
    {always("filename")}};
const Operation splittrainval{
    "splittrainval", names::SPLIT_TRAINVAL, Answer::Done,
    {file("filename", CLEAN), file("trainfile", TRAIN), file("valfile", VAL), truth("riskoverfit"), truth("cleanfile"),
     integer("forcesplit", -1)},
    {path("valfile"), lit("-inputfile"), path("filename"), lit("-trainfile"), path("trainfile"),
     flag("-riskoverfit", "riskoverfit"), integer_after("-forcesplit", "forcesplit"), flag("--cleanfile", "cleanfile")},
    {on_upload("filename")},
    {"trainfile", "valfile"}};

// Building operations; path words come model file first.
const Operation buildModel{
    "buildModel", names::AUTOSIZING_THERMAL_NN, Answer::Background,
    {file("trainfile", TRAIN), file("valfile", VAL), file("modelfile", MODEL), integer("rigor", 1), truth("balance")},
    {path("modelfile"), path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"),
     flag("-balance", "balance")},
    {given("trainfile"), given("valfile"), given("modelfile")},
    {"modelfile"}};
// w_rand and w_z are accepted for the callers' sake; the builder has no use for them.
const Operation buildMEModel{
    "buildMEModel", names::BUILD_ME_CLASSIFIER, Answer::Background,
    {file("trainfile", TRAIN), file("valfile", VAL), file("modelfile", MODEL), number("target", 1.0), truth("w_rand"),
     truth("w_z")},
    {path("modelfile"), path("trainfile"), path("valfile"), number_after("-stopat", "target"), accepted("w_rand"),
     accepted("w_z")},
    {given("trainfile"), given("valfile"), given("modelfile")},
    {"modelfile"}};
// The boosted trees live in the model state only: there is no model file to fetch.
const Operation buildXGBModel{"buildXGBModel", names::MEASURED_XGBOOST, Answer::Background,
                              {file("trainfile", TRAIN), file("valfile", VAL), file("modelfile", MODEL)},
                              {path("modelfile"), path("trainfile"), path("valfile")},
                              {given("trainfile"), given("valfile"), given("modelfile")}};
const Operation primeModel{
    "primeModel", names::TRAIN_PYTORCH_SIGMOID, Answer::Background,
    {file("trainfile", TRAIN), file("valfile", VAL), file("modelfile", MODEL), number("target", std::nullopt),
     integer("favor_class", -1), truth("balance")},
    {path("modelfile"), path("trainfile"), path("valfile"), number_after("-stopat", "target"),
     flag("-balance_batches", "balance"), unless_negative("-O", "favor_class")},
    {given("modelfile"), given("trainfile"), given("valfile")},
    {"modelfile"}};
const Operation rigorRun{
    "rigorRun", names::TRAIN_RIGOR, Answer::Background,
    {file("modelfile", MODEL), file("cleanfile", CLEAN), integer("rigor", 10), integer("optimize_class", -1),
     truth("balance"), integer("forcesplit", -1)},
    {path("modelfile"), path("cleanfile"), integer_after("-num_seeds", "rigor"), lit("-backend_dir"), lit("./"),
     integer_after("-forcesplit", "forcesplit"), unless_negative("-optimize_for_class", "optimize_class"),
     flag("-balance", "balance")},
    {given("modelfile"), on_upload("cleanfile")},
    {"modelfile"}};

// Estimating and model-export operations.
const Operation printModel{"printModel", names::PRINTMODEL_PT, Answer::Printed,
                           {file("filename", MODEL)},
                           {path("filename")},
                           {given("filename")}};
const Operation estimateRigorTime{
    "estimateRigorTime", names::PREDICT_RIGOR_TIME, Answer::Printed,
    {optional_file("trainfile", TRAIN), optional_file("valfile", VAL), integer("rigor", 10), truth("json")},
    {path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"), flag("-json", "json")},
    {given("trainfile"), given("valfile")}};
const Operation estimateBuildTime{
    "estimateBuildTime", names::PREDICT_BUILD_TIME, Answer::Printed,
    {file("trainfile", TRAIN), file("valfile", VAL), integer("rigor", 1), truth("json")},
    {path("trainfile"), path("valfile"), integer_after("-num_seeds", "rigor"), flag("-json", "json")},
    {given("trainfile"), given("valfile")}};
const Operation estimatePrimingTime{
    "estimatePrimingTime", names::PREDICT_SGD_TIME, Answer::Printed,
    {file("modelfile", MODEL), file("trainfile", TRAIN), file("valfile", VAL), truth("json")},
    {path("modelfile"), path("trainfile"), path("valfile"), flag("-json", "json")},
    {given("modelfile"), given("trainfile"), given("valfile")}};
// --verbose always: the answer is the exporter's description of the graph. The graph file is
// always fetched, to the path its caller named.
const Operation getONNXModel{"getONNXModel", names::EXPORT, Answer::Printed,
                             {file("modelfile", MODEL), text("onnxfile")},
                             {path("modelfile"), path("onnxfile"), lit("--verbose")},
                             {given("modelfile")},
                             {"onnxfile"}};
const Operation toPythonPredictor{"toPythonPredictor", names::TO_PYTHON_PREDICTOR, Answer::Printed,
                                  {file("oktfile", STATE), truth("turbo")},
                                  {path("oktfile"), flag("-turbo", "turbo")},
                                  {given("oktfile")}};
// The facade always asks for the working folder's model state.
const Operation get_model_info{"get_model_info", names::GET_MODEL_INFO, Answer::Printed,
                               {file("oktfile", STATE)},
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
