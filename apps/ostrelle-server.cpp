// ostrelle-server: the standalone backend server, one per user in cloud mode.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "backend/commands/all_commands.hpp"
#include "backend/engine/engine.hpp"
#include "backend/meters/python_child.hpp"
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
    quvenor::engine::settle_environment();
    quvenor::backend::register_all_commands();
    quvenor::meters::set_server_policy(true);
    return quvenor::server::server_main(argc, argv, end_process);
}
