#include "frontend/probes.hpp"

#include <chrono>

#include "core/process.hpp"
#include "frontend/zmk_state.hpp"

namespace quvenor::frontend::probes {

bool canExe() {
    core::process::Options options;
    options.timeout = std::chrono::seconds(60);
    options.interruptible = true;
    try {
        const auto result = core::process::run({QUVENOR_PYTHON, "-c", "import PyInstaller.__main__"}, options);
        const bool ok = result.ok();
        zmk_state::logger().debug(ok ? "PyInstaller.__main__ imported" : "PyInstaller.__main__ failed import");
        return ok;
    } catch (const std::exception&) {
        zmk_state::logger().debug("PyInstaller.__main__ failed import");
        return false;
    }
}

bool canLocal() {
    const bool local = QUVENOR_LOCAL_BACKEND != 0;
    zmk_state::logger().debug(local ? "canlocal() is true" : "canlocal() is false");
    return local;
}

}  // namespace quvenor::frontend::probes
