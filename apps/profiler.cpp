// profiler: time and mean memory of attribute ranking over the full grid of table sizes, as six
// CSV files in the current folder and a printed summary.
#include <exception>
#include <iostream>

#include "backend/engine/engine.hpp"
#include "core/errors.hpp"
#include "core/standard_streams.hpp"
#include "tools/selfcheck/selfcheck.hpp"

int main(int, char** argv) {
    quvenor::engine::settle_linked_environment(argv);
    return quvenor::core::standard_streams::run_main("profiler", [] {
        try {
            quvenor::selfcheck::rank_mem_and_time_profiler();
            return 0;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << quvenor::core::error_line(quvenor::core::describe(e)) << std::endl;
            return 1;
        }
    });
}
