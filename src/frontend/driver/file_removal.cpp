/*
 * Deletes files by name in two strengths: one function throws when an existing file cannot be
 * deleted, the other wraps it and records a warning instead.
 */
#include "frontend/driver/file_removal.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "core/errors.hpp"
#include "runreport/messages.hpp"

namespace quvenor::frontend::driver {

void remove_if_present(const std::string& name) {
    struct stat entry{};
    // Any stat failure counts as absent, not just a missing file.
    if (::stat(name.c_str(), &entry) != 0) return;
    if (::unlink(name.c_str()) != 0) core::OSError::raise(errno, name);
}

void remove_leftover(const std::string& name) {
    try {
        remove_if_present(name);
    } catch (const std::exception&) {
        runreport::warning("Exception encountered while cleaning tmp file " + name);
    }
}

}  // namespace quvenor::frontend::driver
