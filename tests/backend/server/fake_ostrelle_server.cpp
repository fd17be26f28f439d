// The server program on stand-in commands, for the server tests. Every command prints its name and
// arguments and writes a line to its error stream; while the file "hold" is in the folder of its
// first path argument it waits, and with the file "fail" there it ends with status -1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <thread>
#include <utility>

#include "backend/server/server_program.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"

namespace {

constexpr std::string_view kCommands[] = {
    "capacity",         "model_meter_pt",    "system_meter",       "bias_meter",         "attribute_select",
    "split_trainval",   "autosizing_thermal_NN", "buildMEClassifier", "measured_xgboost", "train_pytorch_sigmoid",
    "train_rigor",      "printmodel_pt",     "predict_rigor_time", "predict_build_time", "predict_sgd_time",
    "export",           "toPythonPredictor", "get_model_info"};

int stand_in(std::string_view name, const std::vector<std::string>& args, quvenor::core::commands::JobIO& io) {
    namespace fs = std::filesystem;
    fs::path folder;
    for (const auto& a : args) {
        if (a.find('/') != std::string::npos) {
            folder = fs::path(a).parent_path();
            break;
        }
    }
    io.err << name << ": working\n";
    while (!folder.empty() && fs::exists(folder / "hold")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io.out << name;
    for (const auto& a : args) io.out << ' ' << a;
    io.out << '\n';
    if (!folder.empty() && fs::exists(folder / "fail")) throw quvenor::core::ExitRequest{-1};
    return 0;
}

template <std::size_t I>
int command(const std::vector<std::string>& args, quvenor::core::commands::JobIO& io) {
    return stand_in(kCommands[I], args, io);
}

template <std::size_t... I>
void register_all(std::index_sequence<I...>) {
    (quvenor::core::commands::register_command(std::string(kCommands[I]), command<I>), ...);
}

[[noreturn]] void end_process() {
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    register_all(std::make_index_sequence<std::size(kCommands)>());
    return quvenor::server::server_main(argc, argv, end_process);
}
