/*
 * Ties a temporary folder to an object's lifetime: the constructor creates it, the destructor
 * deletes it.
 */
#include "backend/estimators/scratch.hpp"

#include <filesystem>
#include <system_error>

#include "core/files.hpp"

namespace quvenor::estimators {

ScratchFolder::ScratchFolder(std::string_view prefix) : path_(core::files::make_temp_dir(prefix)) {}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace quvenor::estimators
