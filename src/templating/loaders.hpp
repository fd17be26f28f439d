// Loaders over a table of sources and over a folder.
#pragma once

#include <filesystem>
#include <map>

#include "templating/environment.hpp"

namespace quvenor::templating {

class DictLoader : public Loader {
public:
    explicit DictLoader(std::map<std::string, std::string> sources) : sources_(std::move(sources)) {}
    std::string get_source(const std::string& name) const override;
    std::vector<std::string> list_templates() const override;

private:
    std::map<std::string, std::string> sources_;
};

// Reads UTF-8 files below one folder. Names with "..", a leading "/" or a backslash are not
// found, so no name reaches outside the folder. A file is read once per environment.
class FileSystemLoader : public Loader {
public:
    explicit FileSystemLoader(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::string get_source(const std::string& name) const override;
    std::vector<std::string> list_templates() const override;
    const std::filesystem::path& dir() const noexcept { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace quvenor::templating
