#include "backend/commands/ostrelle_program.hpp"

#include <signal.h>

#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/commands/all_commands.hpp"
#include "backend/engine/engine.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/logme.hpp"
#include "core/stop.hpp"

namespace quvenor::backend {
namespace {

void print_usage(std::ostream& os) {
    std::string names;
    for (const auto& name : core::commands::command_names()) {
        names += (names.empty() ? "" : ", ") + name;
    }
    os << "usage: ostrelle <command> [arguments...]\ncommands: " << (names.empty() ? "(none)" : names)
       << '\n';
}

int run_command(core::commands::CommandFn command, const std::vector<std::string>& args) {
    core::commands::JobIO io{std::cout, std::cerr, core::commands::program()};
    const core::commands::Outcome outcome = core::commands::run(command, args, io);
    if (outcome.status) return *outcome.status;
    if (outcome.interrupted) return -3;
    std::cout.flush();
    std::cerr << outcome.failure_line << std::endl;
    return -1;
}

}  // namespace

int ostrelle_main(int argc, char** argv) {
    engine::settle_environment();
    core::commands::set_program(argv[0]);
    // Ctrl-C and SIGTERM stop a command that tidies up after itself once it has done so.
    core::stop::install_signals();
    try {
        core::logme::set_up();
    } catch (const std::exception& e) {
        // An unusable ZMKDEBUG: the failure alone, as Python prints an uncaught error's last line.
        std::cerr << core::error_line(core::describe(e)) << std::endl;
        return 1;
    }
    register_all_commands();
    std::string_view name = argc > 1 ? argv[1] : "";
    if (name == "-h" || name == "--help") {
        print_usage(std::cout);
        return 0;
    }
    auto command = core::commands::find_command(name);
    if (command == nullptr) {
        print_usage(std::cerr);
        if (argc > 1) std::cerr << "ostrelle: error: unknown command '" << name << "'\n";
        return 2;
    }
    int status = run_command(command, std::vector<std::string>(argv + 2, argv + argc));
    std::cout.flush();
    if (const int signum = core::stop::taken_signal(); signum != 0) {
        // The command has tidied up: the process ends by the signal, as it would have at once.
        std::cerr.flush();
        ::signal(signum, SIG_DFL);
        ::raise(signum);
    }
    return status & 0xff;
}

}  // namespace quvenor::backend
