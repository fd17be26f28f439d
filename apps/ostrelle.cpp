// ostrelle: runs one compute command on its own. The words after the program name are exactly
// a job command line: the command's name, then its arguments.
#include "backend/commands/ostrelle_program.hpp"
#include "core/standard_streams.hpp"

int main(int argc, char** argv) {
    return quvenor::core::standard_streams::run_main("ostrelle", [&] { return quvenor::backend::ostrelle_main(argc, argv); });
}
