// A fresh temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace quvenor::testing {

class TempDir {
public:
    TempDir();
    // A folder in `parent` instead of the temporary folder.
    explicit TempDir(const std::filesystem::path& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Writes `content` to a file of the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    // The whole content of a file of the folder (core::files::read_file).
    std::string read(const std::string& name) const;

private:
    std::filesystem::path path_;
};

}  // namespace quvenor::testing
