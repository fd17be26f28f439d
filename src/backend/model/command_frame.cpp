#include "backend/model/command_frame.hpp"

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"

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
        if (frame.print_exception) core::logme::print_exception(e);
        if (frame.reply) frame.reply(e, io);
        log.error("Processing ended due to: " + core::describe(e).message);
        log.info("Ending " + io.program);
        throw core::ExitRequest{-1};
    }
}

}  // namespace quvenor::model
