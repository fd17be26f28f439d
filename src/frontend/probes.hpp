// What the machine offers the front end, asked afresh at every call.
#pragma once

namespace quvenor::frontend::probes {

// The interpreter can import the packager (PyInstaller).
bool canExe();
// The build holds the local backend.
bool canLocal();
// The interpreter can import its HTTP client library.
bool canRemote();
// The interpreter can import numpy.
bool hasNumpy();

}  // namespace quvenor::frontend::probes
