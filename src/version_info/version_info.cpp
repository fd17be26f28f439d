/*
 * Gathers the inputs of the version lookup, the compiled-in text or an empty optional plus two
 * fallback paths, and leaves the choice between them to get_version_from.
 */
#include "version_info/version_info.hpp"

#include <optional>

#include "core/errors.hpp"
#include "core/user_paths.hpp"
#include "version/version_files.hpp"
#include "version/version_text.hpp"

#if QUVENOR_EMBED_VERSION
#include "zmk_version_gen.h"
#endif

namespace quvenor::version {

std::string get_version() {
#if QUVENOR_EMBED_VERSION
    const std::optional<std::string> embedded = ZMK_FULL_VERSION;
#else
    const std::optional<std::string> embedded;
#endif
    // Stays "." when the executable's folder cannot be found, so the lookup continues in the
    // working folder.
    std::string folder = ".";
    try {
        folder = core::files::executable_dir();
    } catch (const core::OSError&) {
    }
    return get_version_from(embedded, folder + "/" + zmk_version_filename,
                            std::string("bin/") + version_filename);
}

}  // namespace quvenor::version
