/*
 * Looks up template text by name, in a map held in memory or in files below a folder. Both loaders
 * answer an unknown name with TemplateNotFound and list their names in sorted order. The folder
 * loader checks a name before building a path from it, and reads the file anew on each call.
 */
#include "templating/loaders.hpp"

#include <fstream>
#include <sstream>

#include "core/errors.hpp"
#include "templating/errors.hpp"

namespace quvenor::templating {

std::string DictLoader::get_source(const std::string& name) const {
    auto it = sources_.find(name);
    if (it == sources_.end()) throw TemplateNotFound(name);
    return it->second;
}

std::vector<std::string> DictLoader::list_templates() const {
    std::vector<std::string> names;
    for (const auto& [k, v] : sources_) names.push_back(k);
    return names;
}

namespace {

// Jinja's split_template_path: a name that would leave the folder is not found.
bool is_safe_name(const std::string& name) {
    if (name.empty() || name.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string_view piece(name.data() + start, end - start);
        // Only a whole ".." segment is refused: "a..b/c" passes, and so does the empty segment in
        // "a//b".
        if (piece == "..") return false;
        start = end + 1;
    }
    return name.front() != '/';
}

}  // namespace

std::string FileSystemLoader::get_source(const std::string& name) const {
    if (!is_safe_name(name)) throw TemplateNotFound(name);
    std::filesystem::path file = dir_ / name;
    std::error_code ec;
    // With ec given, a file system error yields false instead of throwing, so it too ends as not
    // found.
    if (!std::filesystem::is_regular_file(file, ec)) throw TemplateNotFound(name);
    std::ifstream in(file, std::ios::binary);
    if (!in) core::OSError::raise(errno, file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FileSystemLoader::list_templates() const {
    std::vector<std::string> names;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir_, ec)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
        if (!entry.is_regular_file()) continue;
        // generic_string separates with "/", the form get_source expects.
        std::string rel = std::filesystem::relative(entry.path(), dir_).generic_string();
        names.push_back(rel);
    }
    // Directory iteration has no set order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace quvenor::templating
