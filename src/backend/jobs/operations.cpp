/*
 * Turns the rows of operations.def into Operation constants and builds job lines from them. That
 * table is read three times under different QUVENOR_OPERATION macros: for the command names, for
 * the constants and for the list of their addresses. The small helpers make the parameters, words
 * and sends that the rows are written with. job_line feeds a row's words in turn to a LineBuilder,
 * which finds each word's parameter by name, takes the argument at the same position, checks it
 * and extends the line.
 */
#include "backend/jobs/operations.hpp"

#include "backend/jobs/operation_names.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"

// The compute commands the rows run.
#define QUVENOR_OPERATION(method, command, ...) QUVENOR_COMMAND_NAMES(command)
#include "backend/jobs/operations.def"
#undef QUVENOR_OPERATION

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
// With std::nullopt the parameter has no fallback at all, which is how a row says that the caller
// must send the number.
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

// Gives T{} alike for an argument past the end of a short list, one left out and one of another
// type, so callers need no bounds check of their own.
template <class T>
T argument_as(const std::vector<Argument>& args, std::size_t index) {
    if (index >= args.size()) return T{};
    if (const T* given = std::get_if<T>(&args[index])) return *given;
    return T{};
}

// Collects one job line, starting with the command word. It holds references to the operation, the
// folder and the arguments, so all three must outlive it.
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
                // Unlike the integer and truth words, a number may lack a fallback, so its absence
                // is passed on instead of being dereferenced.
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
                // The comparison is between values, not texts. With a fallback of 8, an argument
                // of 8 adds nothing and 9 adds the option and its text.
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
                // Items 3 and 5 make kept "3" and then "3,5", which goes in as one word after the
                // option. An empty list adds neither.
                for (const NumArg& item : argument_as<std::vector<NumArg>>(args_, op_.index(word.param))) {
                    kept += (kept.empty() ? "" : ",") + integer_word(item, word.param, 0).text;
                }
                if (!kept.empty()) option(word.text, kept);
                break;
            }
            // Called only for its check of the argument; the result is dropped.
            case Word::Accepted: flag(word.param); break;
        }
    }

    // Moves the line out, so it must be the last call on the builder.
    JobLine take() { return std::move(line_); }

private:
    void option(std::string_view option, const std::string& value) { line_.literal(std::string(option)).literal(value); }

    // Inside the class, file, integer and flag mean these members, which hide the row helpers of
    // the same names. A file argument that is left out or is not a string is refused here,
    // whatever fallback its row has.
    const std::string& file(std::string_view param) {
        const std::size_t i = op_.index(param);
        if (i < args_.size()) {
            if (const auto* name = std::get_if<std::string>(&args_[i])) return file_name(*name, param);
        }
        throw core::ValueError(std::string(param) + " is required");
    }
    NumArg num(std::string_view param) const { return argument_as<NumArg>(args_, op_.index(param)); }
    IntWord integer(std::string_view param) const {
        // Dereferences the fallback unchecked, so a parameter used by an integer word needs one in
        // its row; flag() asks the same of truth values.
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
    // param() returns a reference into params, not a copy, so the distance from the first element
    // is the position: 1 for the second parameter. An unknown name has already thrown.
    return static_cast<std::size_t>(&param(wanted) - params.data());
}

JobLine job_line(const Operation& op, const std::string& userdir, const std::vector<Argument>& args) {
    LineBuilder builder(op, userdir, args);
    // The first bad argument in word order throws, and the partly built line goes away with the
    // builder.
    for (const Word& word : op.words) builder.add(word);
    return builder.take();
}

namespace ops {

#define QUVENOR_OPERATION(method, command, ...) \
    const Operation method{#method, core::commands::names::command, __VA_ARGS__};
#include "backend/jobs/operations.def"
#undef QUVENOR_OPERATION

}  // namespace ops

const std::vector<const Operation*>& operations() {
#define QUVENOR_OPERATION(method, ...) &ops::method,
    // Built once, on the first call, in the order of operations.def. It stores only addresses of
    // the constants above, which last as long as the program.
    static const std::vector<const Operation*> rows = {
#include "backend/jobs/operations.def"
    };
#undef QUVENOR_OPERATION
    return rows;
}

}  // namespace quvenor::jobs
