// The table of compute commands, keyed by name. A command is a plain function that takes the
// words of its job command line after the command word and writes only to the streams it is
// given; ostrelle, the backend's job runner and the in-process backend all run commands from here.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace quvenor::core::commands {

// The output streams of one job.
struct JobIO {
    std::ostream& out;
    std::ostream& err;
    // The host process's argv[0] as it was given ("build/ostrelle", "quvenor"), as Python's
    // sys.argv[0]: the program the commands' records name.
    std::string program = {};
    // What ended the command's work, when its failure path ran (the failure after "Processing
    // ended due to: "), for whoever runs the command to pass on; nothing otherwise.
    std::optional<ErrorInfo> failure = {};
};

// The host process's argv[0], which its main sets once before any job starts: the program that
// the records of jobs started by the job runner name ("" until set).
void set_program(std::string argv0);
const std::string& program() noexcept;

// Returns the command's exit status; usage errors and early ends travel as ExitRequest.
using CommandFn = int (*)(const std::vector<std::string>& args, JobIO& io);

// How a command's run ended: with a status (returned, or asked for by an ExitRequest), or with a
// failure: an interrupt (whose kind is "KeyboardInterrupt") or any other error.
struct Outcome {
    std::optional<int> status;
    bool interrupted = false;
    std::string failure_line = {};  // the failure's last line as Python prints it; empty with a status
    ErrorInfo failure = {};         // the failure's kind and text; empty with a status
};

// Runs `command` and says how it ended; nothing that leaves the command passes on. A command
// whose output did not reach io.out (core::standard_streams::check) failed, whatever its status.
Outcome run(CommandFn command, const std::vector<std::string>& args, JobIO& io) noexcept;

// Adds a command. Registering the same function under its name again changes nothing; another
// function under a taken name is a ValueError. Thread-safe.
void register_command(const std::string& name, CommandFn fn);
// The command of that name, or nullptr.
CommandFn find_command(std::string_view name);
// Names of all registered commands, sorted.
std::vector<std::string> command_names();

// Registers a command when constructed, for registration from a static object. A static object
// in a static library is linked in only when something references its file, so the product's
// commands are rows of core/commands.def that backend::register_all_commands() registers; this
// helper serves programs and tests, where the object file is always linked.
struct CommandRegistration {
    CommandRegistration(const std::string& name, CommandFn fn) { register_command(name, fn); }
};

// The name of each row of core/commands.def, as core::commands::names::CONSTANT, is defined in one
// source that the build writes from the table; a file declares the ones it names, at file scope:
//     QUVENOR_COMMAND_NAMES(CAPACITY, SPLIT_TRAINVAL)
// so that a new row recompiles that source and the files that name it. A name the table lacks
// fails the link that needs it, naming it.
namespace names {
using Text = char[];
}

}  // namespace quvenor::core::commands

#define QUVENOR_COMMAND_NAMES(...)             \
    namespace quvenor::core::commands::names { \
    extern const Text __VA_ARGS__;             \
    }
