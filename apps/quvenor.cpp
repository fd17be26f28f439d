// quvenor: compiles a labelled CSV table into a stand-alone Python classifier program.
#include <string>
#include <vector>

#include "backend/engine/engine.hpp"
#include "core/commands.hpp"
#include "core/interrupt.hpp"
#include "core/standard_streams.hpp"
#include "frontend/driver/program.hpp"

int main(int argc, char** argv) {
    quvenor::engine::settle_environment();
    quvenor::core::commands::set_program(argv[0]);
    using namespace quvenor::frontend::driver;
    quvenor::core::interrupt::exit_process(quvenor::core::standard_streams::run_main(
        "quvenor", [&] { return run_program(std::vector<std::string>(argv + 1, argv + argc), Platform::real()); }));
}
