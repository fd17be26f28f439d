// ostrelle-server: the standalone backend server, one per user in cloud mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "backend/jobs/version.hpp"
#include "backend/model/commands/model_commands.hpp"
#include "backend/server/server_program.hpp"

namespace {

// A stop while a job is held ends the process at once; the job's thread ends with it.
[[noreturn]] void end_process() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(0);
}

void register_commands() {
    quvenor::jobs::register_commands();
    quvenor::model::register_commands();
}

}  // namespace

int main(int argc, char** argv) {
    register_commands();
    const char* userdb = std::getenv("RPCSERVER_USERDB");
    const quvenor::server::NoAws aws;
    const quvenor::server::ProgramEnvironment env{
        aws, userdb != nullptr ? std::optional<std::string>(userdb) : std::nullopt, end_process};
    const int status = quvenor::server::run_server(std::vector<std::string>(argv + 1, argv + argc), env);
    std::cout.flush();
    return status;
}
