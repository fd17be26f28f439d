/*
 * Answers whether the machine and the build offer what a run needs. Each question goes through one
 * wrapper, which turns a standard exception into the answer false and logs the outcome. The child
 * processes can be started beforehand in one go, a step that itself returns no answer.
 */
#include "frontend/probes.hpp"

#include <curl/curl.h>

#include <exception>
#include <functional>

#include "backend/engine/engine.hpp"
#include "client/probes.hpp"
#include "frontend/zmk_state.hpp"

namespace quvenor::frontend::probes {

namespace {

// Runs one attempt and logs its answer; an ordinary failure is the answer false.
bool probe(const std::function<bool()>& attempt, const char* loaded, const char* failed) {
    bool ok = false;
    try {
        ok = attempt();
    } catch (const std::exception&) {
        // A plain false and an exception leave the same debug record.
        ok = false;
    }
    zmk_state::logger().debug(ok ? loaded : failed);
    return ok;
}

}  // namespace

// Shared by canExe and start_all, so that both pass the same code.
constexpr const char* PACKAGER_CODE = "import PyInstaller.__main__";

bool canExe() {
    return probe([] { return client::probes::python_runs(PACKAGER_CODE); }, "PyInstaller.__main__ imported",
                 "PyInstaller.__main__ failed import");
}

bool canLocal() {
    return probe([] { return QUVENOR_LOCAL_BACKEND != 0; }, "canlocal() is true", "canlocal() is false");
}

bool canRemote() {
    return probe(
        [] {
            const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
            // libcurl can be built without TLS, so its presence alone is not enough.
            return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
        },
        "requests imported", "requests failed import");
}

bool hasNumpy() {
    return probe(client::probes::numpy_loads, "numpy imported", "numpy failed import");
}

void start_all() {
    client::probes::start_python(PACKAGER_CODE);
    if (QUVENOR_LOCAL_BACKEND != 0) {
        client::probes::start_numpy();
        engine::start_module_check();
    }
}

}  // namespace quvenor::frontend::probes
