#include "backend/model/command_frame.hpp"

#include <source_location>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::model {
namespace {

// Where a failure was caught and why, at INFO.
void print_exception(const std::exception& error, std::source_location where = std::source_location::current()) {
    core::log::root().info("EXCEPTION in (" + std::string(where.file_name()) + ", line " +
                           std::to_string(where.line()) + " \"\"): " + core::describe(error).message);
}

}  // namespace

int run_in_frame(const CommandFrame& frame, const std::vector<std::string>& args, core::commands::JobIO& io,
                 const std::function<void(const core::Value& options)>& work) {
    core::log::Logger& log = core::log::root();
    try {
        core::Value options = core::args::Parser(frame.spec).parse(args, io.out, io.err);
        if (!frame.quiet) log.info("Starting " + io.program + " on " + core::py::str(options[frame.input.c_str()]));
        work(options);
        if (!frame.quiet) log.info("Ending " + io.program);
        return 0;
    } catch (const std::exception& e) {
        if (frame.print_exception) print_exception(e);
        if (frame.reply) frame.reply(e, io);
        log.error("Processing ended due to: " + core::describe(e).message);
        log.info("Ending " + io.program);
        throw core::ExitRequest{-1};
    }
}

}  // namespace quvenor::model
