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

}  // namespace quvenor::frontend::probes
