// ostrelle: runs one compute command on its own. The words after the program name are exactly
// a job command line: the command's name, then its arguments.
#include "backend/commands/ostrelle_program.hpp"

int main(int argc, char** argv) { return quvenor::backend::ostrelle_main(argc, argv); }
