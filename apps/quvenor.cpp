// quvenor: compiles a labelled CSV table into a stand-alone Python classifier program.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "backend/engine/engine.hpp"
#include "core/commands.hpp"
#include "frontend/driver/program.hpp"

int main(int argc, char** argv) {
    quvenor::engine::settle_environment();
    quvenor::core::commands::set_program(argv[0]);
    using namespace quvenor::frontend::driver;
    const int status = run_program(std::vector<std::string>(argv + 1, argv + argc), Platform::real());
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
