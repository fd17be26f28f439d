// ostrelle-server: the standalone backend server, one per user in cloud mode.
#include <unistd.h>

#include "backend/commands/all_commands.hpp"
#include "backend/engine/engine.hpp"
#include "backend/meters/python_child.hpp"
#include "backend/server/server_program.hpp"
#include "core/standard_streams.hpp"

namespace {

// A stop while a job is held ends the process at once; the job's thread ends with it.
[[noreturn]] void end_process() { ::_exit(quvenor::core::standard_streams::finish("ostrelle-server", 0)); }

}  // namespace

int main(int argc, char** argv) {
    quvenor::engine::settle_environment();
    quvenor::backend::register_all_commands();
    quvenor::meters::set_server_policy(true);
    return quvenor::core::standard_streams::run_main(
        "ostrelle-server", [&] { return quvenor::server::server_main(argc, argv, end_process); });
}
