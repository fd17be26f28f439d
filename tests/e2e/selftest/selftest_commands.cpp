#include "selftest_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"

namespace quvenor::testing {
namespace {

using core::commands::JobIO;

// Prints its arguments one per line and ends with the integer of its first argument as the status.
int selftest_echo(const std::vector<std::string>& args, JobIO& io) {
    for (const auto& a : args) io.out << a << '\n';
    return args.empty() ? 0 : static_cast<int>(core::py::parse_int(args.front()));
}

// Self-check of the compute-command log: its first argument at ERROR through the root logger, the
// same inside a logme(false) scope, an INFO record there, print_exception for a ValueError of that
// text, and eprint("Usage:").
int selftest_log(const std::vector<std::string>& args, JobIO& io) {
    namespace logme = core::logme;
    const std::string text = args.empty() ? "" : args.front();
    auto& root = core::log::root();
    root.error(text);
    {
        auto scope = logme::logme(false, std::nullopt, io);
        root.error(text);
        root.info("an INFO record");
    }
    try {
        throw core::ValueError(text);
    } catch (const std::exception& e) {
        logme::print_exception(e);
    }
    logme::eprint(io, "Usage:");
    return 0;
}

}  // namespace

void register_selftest_commands() {
    core::commands::register_command("selftest-echo", selftest_echo);
    core::commands::register_command("selftest-log", selftest_log);
}

}  // namespace quvenor::testing
