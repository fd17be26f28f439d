// unit_tests: the engine self-check suite. Logs through the compute commands' log set-up
// (ZMKDEBUG=INFO shows the suite's lines); ends 1 with the failure's line at the first wrong answer.
#include <exception>
#include <iostream>

#include "backend/engine/engine.hpp"
#include "core/errors.hpp"
#include "core/interrupt.hpp"
#include "core/logme.hpp"
#include "core/standard_streams.hpp"
#include "tools/selfcheck/selfcheck.hpp"

int main(int, char** argv) {
    quvenor::engine::settle_linked_environment(argv);
    return quvenor::core::standard_streams::run_main("unit_tests", [] {
        // Ctrl-C waits for the check under way, which removes what it made.
        quvenor::core::interrupt::install();
        try {
            quvenor::core::logme::set_up();
        } catch (const std::exception& e) {
            std::cerr << quvenor::core::error_line(quvenor::core::describe(e)) << std::endl;
            return 1;
        }
        return quvenor::selfcheck::run_program(std::cerr);
    });
}
