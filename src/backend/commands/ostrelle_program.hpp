// The whole of one ostrelle process, shared by the shipped program and its test build: the words
// after the program name are exactly a job command line, the command's name, then its arguments.
#pragma once

namespace quvenor::backend {

// Runs ostrelle on the process's arguments and returns the process status: the engines'
// environment and the compute-command log set up, every backend command registered beside any the
// caller registered before, the usage for -h, --help, a missing or an unknown command (status 2),
// else the command's own status, 253 after an interrupt and 255 after a failure (its last line on
// standard error), taken modulo 256.
int ostrelle_main(int argc, char** argv);

}  // namespace quvenor::backend
