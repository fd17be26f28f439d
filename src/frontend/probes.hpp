// What the machine offers the front end, asked afresh at every call.
#pragma once

namespace quvenor::frontend::probes {

// The interpreter can import the packager (PyInstaller).
bool canExe();
// The build holds the local backend.
bool canLocal();

}  // namespace quvenor::frontend::probes
