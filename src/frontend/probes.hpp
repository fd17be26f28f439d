// What the machine offers the front end, asked afresh at every call (numpy once per run). Each
// answer leaves one debug record; no ordinary failure leaves a probe, while Ctrl-C and exit
// requests pass through.
#pragma once

namespace quvenor::frontend::probes {

// The interpreter can import the packager (PyInstaller).
bool canExe();
// The build holds the local backend.
bool canLocal();
// The HTTP client library of the cloud connection can speak TLS.
bool canRemote();
// The interpreter that runs the generated predictor can import numpy. The interpreter is asked
// once per run (the library check of a local run shares the answer); the record is written at
// every call.
bool hasNumpy();

// Starts, each in a child process of its own and all at once, the questions that a run asks of
// other programs: the packager's for canExe() and, in a build with the local backend, the
// libraries' of a local run (numpy, the engine module). Each answer is taken, and its record
// written, where the run asks for it, so the records keep their order while the run waits for the
// slowest question, not for their sum.
void start_all();

}  // namespace quvenor::frontend::probes
