// quvenor-testhost: quvenor with the machine's answers taken from the environment, so that tests
// reach the roads this machine does not offer (the cloud road, missing libraries, packaging).
// Each variable left unset keeps the real answer:
//   QUVENOR_TESTHOST_CANLOCAL, _CANREMOTE, _HASPIP, _HASNUMPY, _CANEXE   "0" or "1"
//   QUVENOR_TESTHOST_MISSINGLIBS   the missing libraries, blank-separated ("" for none)
//   QUVENOR_TESTHOST_PACKAGER_LOG  the packager is not run: its folder, then its arguments, one a
//                                  line, are appended to this file, then the folder's entries
//   QUVENOR_TESTHOST_PACKAGER_STATUS  the recorded packager's exit status (default 0)
//   QUVENOR_TESTHOST_CA_FILE       extra certificate authorities that every HTTPS request trusts
//                                  (the stand-in cloud service's pem/ca.pem)
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/engine/engine.hpp"
#include "cloud/http.hpp"
#include "core/interrupt.hpp"
#include "core/standard_streams.hpp"
#include "frontend/driver/program.hpp"

namespace {

using quvenor::frontend::driver::Platform;

std::optional<std::string> variable(const char* name) {
    const char* value = ::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void answer(std::function<bool()>& probe, const char* name) {
    if (auto value = variable(name)) {
        const bool truth = *value == "1";
        probe = [truth] { return truth; };
    }
}

// A packager that records what it was given and answers the configured status.
int record_packager(const std::string& log, const std::vector<std::string>& arguments, const std::string& workdir) {
    std::ofstream out(log, std::ios::app);
    out << "folder " << workdir << "\n";
    for (const auto& argument : arguments) out << "arg " << argument << "\n";
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(workdir)) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) out << "entry " << entry << "\n";
    const auto status = variable("QUVENOR_TESTHOST_PACKAGER_STATUS");
    return status ? std::stoi(*status) : 0;
}

Platform platform_from_environment() {
    Platform platform = Platform::real();
    answer(platform.canLocal, "QUVENOR_TESTHOST_CANLOCAL");
    answer(platform.canRemote, "QUVENOR_TESTHOST_CANREMOTE");
    answer(platform.hasPIP, "QUVENOR_TESTHOST_HASPIP");
    answer(platform.hasNumpy, "QUVENOR_TESTHOST_HASNUMPY");
    answer(platform.canExe, "QUVENOR_TESTHOST_CANEXE");
    if (auto missing = variable("QUVENOR_TESTHOST_MISSINGLIBS")) {
        std::vector<std::string> names;
        std::istringstream words(*missing);
        for (std::string name; words >> name;) names.push_back(name);
        platform.checkLibraries = [names](bool) { return names; };
    }
    if (auto log = variable("QUVENOR_TESTHOST_PACKAGER_LOG")) {
        platform.run_packager = [log = *log](const std::vector<std::string>& arguments, const std::string& workdir) {
            return record_packager(log, arguments, workdir);
        };
    }
    return platform;
}

}  // namespace

int main(int argc, char** argv) {
    quvenor::engine::settle_environment();
    if (auto ca_file = variable("QUVENOR_TESTHOST_CA_FILE")) quvenor::cloud::http::Request::set_default_ca_file(*ca_file);
    quvenor::core::interrupt::exit_process(quvenor::core::standard_streams::run_main("quvenor", [&] {
        return quvenor::frontend::driver::run_program(std::vector<std::string>(argv + 1, argv + argc),
                                                      platform_from_environment());
    }));
}
