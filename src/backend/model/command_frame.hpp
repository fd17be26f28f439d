// The frame every compute command runs its work in: its own option parser, the progress records
// around the work, and one failure path.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/args.hpp"
#include "core/commands.hpp"
#include "core/value.hpp"

namespace quvenor::model {

struct CommandFrame {
    core::args::Spec spec;  // the command's parser; its prog is the command's name
    std::string input;      // dest of the argument named in "Starting <program> on <input>"
    bool quiet = false;     // no "Starting" and "Ending" records when the work succeeds
    bool print_exception = true;  // the failure's place and trace come first on the failure path
    // Written to the job's streams at the start of the failure path, e.g. a failure reply.
    std::function<void(const std::exception&, core::commands::JobIO&)> reply = {};
    // The files the work writes, as the parsed options name them: the temporary files that their
    // writers, killed at work, left beside them are removed before the work starts.
    std::function<std::vector<std::string>(const core::Value& options)> outputs = {};
};

// Parses `args` with the frame's parser (usage errors: usage and error on io.err, ExitRequest{2};
// -h: help on io.out, ExitRequest{0}), removes the stale temporaries of the frame's outputs
// (core::files::remove_stale_temporaries), logs "Starting <program> on <input>" at INFO, runs `work`
// with the parsed options, checks that io.out took all of it (core::standard_streams::check) and
// logs "Ending <program>" at INFO; returns 0. <program> is
// io.program, the host process's argv[0]. Records go to the root logger.
// When `work` fails: the trace (print_exception), the reply, the failure in io.failure,
// "Processing ended due to: <text>" at ERROR, "Ending <program>" at INFO, then ExitRequest{-1}.
// The banner records around a command's work: a rule of 100 "#", the title indented by 50
// blanks, and another rule; an opening banner starts with a record of one line feed.
void log_banner(std::string_view title, bool opening);

// A number of seconds as "{:.0f}d {:.0f}h {:.0f}m {:.0f}s": days = T // 86400, hours =
// (T % 86400) // 3600, minutes = ((T % 86400) % 3600) // 60, seconds = T % 60, with Python's
// floor division and float modulo (never negative for a positive divisor), each value rounded
// ties to even without carry: 119.7 gives "0d 0h 1m 60s", -100 gives "-1d 23h 58m 20s".
std::string duration_text(double seconds);

// The outputs of a command that writes the model file MODELFILE and the model state beside it.
std::vector<std::string> model_files(const core::Value& options);

int run_in_frame(const CommandFrame& frame, const std::vector<std::string>& args, core::commands::JobIO& io,
                 const std::function<void(const core::Value& options)>& work);

}  // namespace quvenor::model
