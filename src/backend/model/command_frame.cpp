/*
 * Runs a command's work between shared steps: options are parsed, leftover temporaries of its
 * outputs removed, the work called and the output stream checked. A std::exception from these
 * steps ends in one handler that reports it and throws ExitRequest{-1}. The other functions supply
 * banner records, durations in Python's arithmetic and the list of files a model command writes.
 */
#include "backend/model/command_frame.hpp"

#include <cmath>
#include <string>

#include "backend/model/oktmodel.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/parallel.hpp"
#include "core/pytext.hpp"
#include "core/standard_streams.hpp"

namespace quvenor::model {

void log_banner(std::string_view title, bool opening) {
    constexpr std::size_t pad_length = 100;
    core::log::Logger& log = core::log::root();
    const std::string rule(pad_length, '#');
    if (opening) log.info("\n");
    log.info(rule);
    log.info(std::string(pad_length / 2, ' ') + std::string(title));
    log.info(rule);
}

namespace {

// Python's float modulo and floor division.
double py_mod(double a, double b) {
    // fmod takes the sign of a, Python's modulo that of b, so a remainder of the other sign moves
    // up by b: -100 by 60 gives -40, then 20.
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}

double py_floordiv(double a, double b) {
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0 && (b < 0) != (mod < 0)) div -= 1.0;
    if (div == 0.0) return std::copysign(0.0, a / b);
    double floordiv = std::floor(div);
    // The division may round to just under a whole number, which floor would take one too low.
    if (div - floordiv > 0.5) floordiv += 1.0;
    return floordiv;
}

}  // namespace

std::string duration_text(double t) {
    using core::py::format;
    // For -100 the days are -1 and the remainder 86300, which gives 23 hours, 3500 seconds left
    // and so 58 minutes.
    return format(py_floordiv(t, 86400), ".0f") + "d " + format(py_floordiv(py_mod(t, 86400), 3600), ".0f") + "h " +
           format(py_floordiv(py_mod(py_mod(t, 86400), 3600), 60), ".0f") + "m " + format(py_mod(t, 60), ".0f") + "s";
}

std::vector<std::string> model_files(const core::Value& options) {
    const std::string modelfile = options["MODELFILE"].as_str();
    return {modelfile, state_path_beside(modelfile)};
}

int run_in_frame(const CommandFrame& frame, const std::vector<std::string>& args, core::commands::JobIO& io,
                 const std::function<void(const core::Value& options)>& work) {
    core::log::Logger& log = core::log::root();
    try {
        core::Value options = core::args::Parser(frame.spec).parse(args, io.out, io.err);
        if (frame.outputs) {
            // This must come before the work, which writes its own files beside these paths.
            for (const std::string& path : frame.outputs(options)) core::files::remove_stale_temporaries(path);
        }
        if (!frame.quiet) log.info("Starting " + io.program + " on " + core::py::str(options[frame.input.c_str()]));
        log.debug("Processors for the pools: " + std::to_string(core::processors()));
        work(options);
        // Output that could not be written is lost work: the failure path tells so.
        core::standard_streams::check(io.out);
        if (!frame.quiet) log.info("Ending " + io.program);
        return 0;
    } catch (const std::exception& e) {
        // A failure: place and trace when asked, the command's reply, the closing lines, status -1.
        if (frame.print_exception) core::logme::print_exception(e);
        // The reply runs before io.failure is set, so it must draw on the exception it is given.
        if (frame.reply) frame.reply(e, io);
        io.failure = core::describe(e);
        log.error("Processing ended due to: " + io.failure->message);
        log.info("Ending " + io.program);
        throw core::ExitRequest{-1};
    }
}

}  // namespace quvenor::model
