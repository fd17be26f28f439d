// ostrelle: runs one compute command on its own. The words after the program name are exactly
// a job command line: the command's name, then its arguments.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/commands/all_commands.hpp"
#include "backend/engine/engine.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/logme.hpp"
#include "core/pytext.hpp"

namespace {

using quvenor::core::commands::JobIO;

// Self-check of the program itself, registered only when QUVENOR_OSTRELLE_SELFTEST=1: prints
// its arguments one per line and ends with the integer of its first argument as the status.
int selftest_echo(const std::vector<std::string>& args, JobIO& io) {
    for (const auto& a : args) io.out << a << '\n';
    return args.empty() ? 0 : static_cast<int>(quvenor::core::py::parse_int(args.front()));
}

// Self-check of the compute-command log: its first argument at ERROR through the root logger, the
// same inside a logme(false) scope, an INFO record there, print_exception for a ValueError of that
// text, and eprint("Usage:").
int selftest_log(const std::vector<std::string>& args, JobIO& io) {
    namespace logme = quvenor::core::logme;
    const std::string text = args.empty() ? "" : args.front();
    auto& root = quvenor::core::log::root();
    root.error(text);
    {
        auto scope = logme::logme(false, std::nullopt, io);
        root.error(text);
        root.info("an INFO record");
    }
    try {
        throw quvenor::core::ValueError(text);
    } catch (const std::exception& e) {
        logme::print_exception(e);
    }
    logme::eprint(io, "Usage:");
    return 0;
}

void register_commands() {
    quvenor::backend::register_all_commands();
    const char* selftest = std::getenv("QUVENOR_OSTRELLE_SELFTEST");
    if (selftest != nullptr && std::string_view(selftest) == "1") {
        quvenor::core::commands::register_command("selftest-echo", selftest_echo);
        quvenor::core::commands::register_command("selftest-log", selftest_log);
    }
}

void print_usage(std::ostream& os) {
    std::string names;
    for (const auto& name : quvenor::core::commands::command_names()) {
        names += (names.empty() ? "" : ", ") + name;
    }
    os << "usage: ostrelle <command> [arguments...]\ncommands: " << (names.empty() ? "(none)" : names)
       << '\n';
}

int run_command(quvenor::core::commands::CommandFn command, const std::vector<std::string>& args,
                std::string program) {
    JobIO io{std::cout, std::cerr, std::move(program)};
    const quvenor::core::commands::Outcome outcome = quvenor::core::commands::run(command, args, io);
    if (outcome.status) return *outcome.status;
    if (outcome.interrupted) return -3;
    std::cout.flush();
    std::cerr << outcome.failure_line << std::endl;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    quvenor::engine::settle_environment();
    try {
        quvenor::core::logme::set_up();
    } catch (const std::exception& e) {
        // An unusable ZMKDEBUG: the failure alone, as Python prints an uncaught error's last line.
        std::cerr << quvenor::core::error_line(quvenor::core::describe(e)) << std::endl;
        return 1;
    }
    register_commands();
    std::string_view name = argc > 1 ? argv[1] : "";
    if (name == "-h" || name == "--help") {
        print_usage(std::cout);
        return 0;
    }
    auto command = quvenor::core::commands::find_command(name);
    if (command == nullptr) {
        print_usage(std::cerr);
        if (argc > 1) std::cerr << "ostrelle: error: unknown command '" << name << "'\n";
        return 2;
    }
    int status = run_command(command, std::vector<std::string>(argv + 2, argv + argc), argv[0]);
    std::cout.flush();
    return status & 0xff;
}
