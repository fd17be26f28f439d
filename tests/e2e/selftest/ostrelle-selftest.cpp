// ostrelle-selftest: the shipped ostrelle with the self-check commands registered beside the
// backend's, for the end-to-end tests of the program itself. Built with the tests, never shipped.
#include "backend/commands/ostrelle_program.hpp"
#include "core/standard_streams.hpp"
#include "selftest_commands.hpp"

int main(int argc, char** argv) {
    quvenor::testing::register_selftest_commands();
    return quvenor::core::standard_streams::run_main("ostrelle", [&] { return quvenor::backend::ostrelle_main(argc, argv); });
}
