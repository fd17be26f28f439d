// ostrelle-server: the standalone backend server, one per user in cloud mode.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "backend/builders/builder_commands.hpp"
#include "backend/capacity/datameter_command.hpp"
#include "backend/jobs/version.hpp"
#include "backend/model/commands/model_commands.hpp"
#include "backend/selection/commands.hpp"
#include "backend/server/server_program.hpp"

namespace {

// A stop while a job is held ends the process at once; the job's thread ends with it.
[[noreturn]] void end_process() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    quvenor::jobs::register_commands();
    quvenor::model::register_commands();
    quvenor::capacity::register_commands();
    quvenor::builders::register_commands();
    quvenor::selection::register_commands();
    return quvenor::server::server_main(argc, argv, end_process);
}
