// The engine boundary. Heavy engines load on first use: libtorch costs about 0.45 s of static
// start-up in every process that links it, and libgomp (pulled in by XGBoost and by libtorch) fixes
// its waiting policy when it is loaded. So the code that needs libtorch (networks: the network
// files and their ONNX export, the network meters, and the network builders and what builds on
// them) sits behind this small interface and is linked into a shared module,
// libquvenor_engine_module.so, that the programs dlopen on the first call that needs it, after the
// environment is settled; XGBoost's C API is bound the same way (engine/xgboost.hpp). The rest of
// every program starts without them. Tests run the same module the programs load.
//
// Both sides are built together from this tree. The module's code calls the programs' own
// libraries, which the programs export for it (CMake: quvenor_engine_host), so every process-wide
// state (command table, debug log, random generator, interrupt flag) exists once. The programs
// reach the module only through the functions below and through the engine commands of core/commands.def:
// a compute command of the module is one QUVENOR_ENGINE_COMMAND row there (see that file).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quvenor::core::commands {
struct JobIO;
}

namespace quvenor::engine {

// Settles what the engines read when they are loaded: OMP_WAIT_POLICY becomes PASSIVE unless the
// user set it (idle OpenMP workers then sleep instead of spinning for cores that other processes
// hold; the thread count stays the library's default, and results do not change), and blocks
// of 4 MiB and more are given back to the kernel when freed. Idempotent;
// each program calls it first thing in main, before any thread exists, and every engine load
// calls it before loading.
void settle_environment();

// settle_environment() for a program that links the engines instead of loading them (the
// developer self-checks): their OpenMP runtime starts, and reads its waiting policy, before main.
// So when the user has not chosen the policy, the program starts again at once, in place, with
// the same arguments and the settled environment. First thing in main.
void settle_linked_environment(char** argv);

// Runs the module's command `name`, loading the module first.
int run_in_module(std::string_view name, const std::vector<std::string>& args,
                  core::commands::JobIO& io);

// A command name as a template argument.
template <std::size_t N>
struct CommandName {
    char text[N];
    constexpr CommandName(const char (&name)[N]) { std::copy_n(name, N, text); }
};
// The command-table entry of the module's command `name`, one function for each: the programs
// register every engine command of core/commands.def with it (backend/commands/all_commands.cpp).
template <CommandName name>
int module_entry(const std::vector<std::string>& args, core::commands::JobIO& io) {
    return run_in_module(name.text, args, io);
}

// The path of the module file: beside the running program when it is there, else in the build
// folder.
std::string module_path();
// The module file that `program` loads when it runs, the same way.
std::string module_path_of(const std::string& program);

// Whether the module and every library it needs can be found, as the system's dynamic loader says
// when asked in a child process to list them; nothing of them runs and this process loads
// nothing. False when a file is missing; a check that cannot be answered (the loader cannot
// start or cannot map a library, as under an address-space limit) is a failure naming it.
// Ctrl-C passes through as core::Interrupted.
bool module_loadable();
// Starts that question now, beside this process, so that module_loadable() takes its answer.
void start_module_check();

// True once this process has loaded the module.
bool module_loaded();

// Whether libtorch sees a CUDA GPU. A build whose libtorch has no CUDA (the build setting
// QUVENOR_TORCH_CUDA, off for Debian's libtorch) answers false without loading the module.
bool cuda_available();

// The bias meter's network road: the class of each row (row-major, `width` columns) by the network
// saved at `model_file` (backend/meters/network/network_predictions.hpp).
std::vector<double> network_predictions(const std::string& model_file, const std::vector<double>& rows,
                                        std::size_t width);

// Whether XGBoost loads: the library is bound and creates a booster. Never fails.
bool xgboost_loads();

}  // namespace quvenor::engine
