/*
 * Finds the kept file that a path names and words the refusal to write over it.
 */
#include "core/kept_files.hpp"

#include "core/files.hpp"

namespace quvenor::core::files {

const KeptFile* kept_file_at(const std::string& path, const std::vector<KeptFile>& kept) {
    for (const KeptFile& file : kept) {
        // The pointer is into `kept` and lasts only as long.
        if (same_file(path, file.path)) return &file;
    }
    return nullptr;
}

std::string cannot_be_written(std::string_view what, const std::string& path, const KeptFile& file) {
    return std::string(what) + " <" + path + "> cannot be written, it is " + file.role + " " + file.path + ".";
}

}  // namespace quvenor::core::files
