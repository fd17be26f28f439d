// The backend's job operations, one row each: the remote method's name, the compute command its job
// runs, what it answers, its parameters (after the session token, which every operation takes
// first) with kind, default and, for a file, the name the meter facade gives it when its caller
// names none, the words of its job line, and the files that the facade sends before the call and
// may fetch after it. The server's method table, the backend's job-line builder and the meter
// facade all read these rows (backend/jobs/operations.def, which only operation_names.hpp and
// operations.cpp read).
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "backend/jobs/job_line.hpp"
#include "core/value.hpp"

namespace quvenor::jobs {

// What an operation answers.
enum class Answer {
    Printed,     // waits for its job and answers what the job printed ("killed" for a killed job)
    Done,        // waits for its job and answers true
    Background,  // answers true at once; the caller polls isBusy
};

// How a parameter arrives from a caller.
enum class ParamKind {
    Text,     // a string
    Number,   // an int, a double or a decimal text (a boolean is refused when used)
    Truth,    // a boolean or an int
    Numbers,  // a list of Numbers
};

struct Parameter {
    std::string_view name;
    ParamKind kind;
    // The value taken when the caller leaves the parameter out: an Int for integers, a Float for
    // numbers, a Bool for truth values, an empty List for lists, None for a file name that may be
    // left out by the caller but that the operation then refuses. No value: the caller must send it.
    std::optional<core::Value> fallback;
    // For a file: the working-folder file that the meter facade names when its own caller leaves
    // the file out ("train.csv"); empty for a file that the facade's caller always names.
    std::string_view default_name = {};
};

// When the meter facade sends the local file of a file parameter into the user folder before the
// call; a file it does not send is one that the working folder already holds or the job writes.
enum class Sending {
    Given,          // when its caller named the file
    Always,         // on every call, the default name's file when its caller named none
    OnUpload,       // when its caller asks for the upload, the default name's file when it named none
    GivenOnUpload,  // when its caller named the file and asks for the upload
};

struct Send {
    std::string_view param;
    Sending when;
};

// One part of a job line after the command word.
struct Word {
    enum Kind {
        Literal,         // `text` itself
        Path,            // the file `param` in the user folder, in double quotes in the job log
        BarePath,        // the same without the quotes
        Integer,         // `text`, then `param` as an integer word
        Number,          // `text`, then `param` as a number word
        Flag,            // `text` when the truth value `param` is true
        UnlessDefault,   // `text` and the integer `param`, unless it is its default
        UnlessNegative,  // `text` and the integer `param`, unless it is below 0
        Joined,          // `text` and the integers of the list `param` joined by ",", unless it is empty
        Accepted,        // no word: `param` is checked and has no use in the command
    };
    Kind kind;
    std::string_view text;
    std::string_view param = {};
};

struct Operation {
    std::string_view name;     // the remote method
    std::string_view command;  // the command word of its job line
    Answer answer;
    std::vector<Parameter> params;  // in call order, after the token
    std::vector<Word> words;        // the job line after the command word, in order
    std::vector<Send> sends = {};   // the files the meter facade sends before the call, in order
    // The files of the user folder, written by the job, that the facade fetches when its caller
    // asks for them, in order.
    std::vector<std::string_view> fetches = {};

    const Parameter& param(std::string_view name) const;
    // The position of the parameter `name` in `params`.
    std::size_t index(std::string_view name) const;
};

// One argument as a caller gave it; std::monostate: left out.
using Argument = std::variant<std::monostate, std::string, NumArg, Truth, std::vector<NumArg>>;

// The job line of `op` for the user folder `userdir`. Arguments are checked in the order of the
// words, each refusal a ValueError naming its parameter; `args` holds at most one per parameter.
JobLine job_line(const Operation& op, const std::string& userdir, const std::vector<Argument>& args);

// The rows, one per operation, in the order the server registers them.
const std::vector<const Operation*>& operations();

// The rows by their remote method's name (ops::capacity, ...) are in operation_names.hpp, which
// only the files that name a row include.

}  // namespace quvenor::jobs
