/*
 * Creates a uniquely named folder, reads and writes files in it, and deletes it on destruction.
 */
#include "support/temp_dir.hpp"

#include <fstream>
#include <stdexcept>
#include <stdlib.h>

#include "core/files.hpp"

namespace quvenor::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
    std::string tmpl = (parent / "quvenor-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    // The temporary stream closes at the end of this statement, so the content is written before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string TempDir::read(const std::string& name) const { return core::files::read_file(file(name)); }

}  // namespace quvenor::testing
