/*
 * Finds the version text by trying the embedded value, then the text file, then the generated
 * module, and turns a failed lookup into a fixed text with an error record.
 */
#include "version/version_text.hpp"

#include <sys/stat.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/pytext.hpp"

namespace quvenor::version {

namespace {

core::log::Logger& logger() { return core::log::get_logger("zmk_version"); }

// stat follows symbolic links, so a link to a regular file counts; a path that cannot be examined
// gives false.
bool is_regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The value of the generated module's line ZMK_FULL_VERSION = "...", its escapes undone.
std::string full_version_line(const std::string& module, const std::string& path) {
    static constexpr std::string_view head = "ZMK_FULL_VERSION = \"";
    std::size_t start = 0;
    while (start < module.size()) {
        std::size_t end = module.find('\n', start);
        if (end == std::string::npos) end = module.size();
        std::string_view line(module.data() + start, end - start);
        // The head ends in a quote, so the line must be longer than it; otherwise the opening
        // quote would also pass as the closing one.
        if (line.size() > head.size() && line.substr(0, head.size()) == head && line.back() == '"') {
            std::string value;
            for (std::size_t i = head.size(); i + 1 < line.size(); ++i) {
                // A backslash is dropped and the next character kept, so \" gives ". The bound
                // keeps the skip from landing on the closing quote.
                if (line[i] == '\\' && i + 2 < line.size()) ++i;
                value += line[i];
            }
            return value;
        }
        start = end + 1;
    }
    throw core::ValueError("no ZMK_FULL_VERSION line in " + path);
}

}  // namespace

std::string get_version_from(const std::optional<std::string>& embedded, const std::string& txt_path,
                             const std::string& fallback_path) {
    // Presence decides, not content: an embedded empty string is returned too.
    if (embedded) return *embedded;
    // The version file beside the program, else the version line of the generated module.
    const bool use_txt = is_regular_file(txt_path);
    // The choice is made once. If the text file exists but reading it fails, the module is not
    // tried.
    const std::string& candidate = use_txt ? txt_path : fallback_path;
    try {
        std::string content = core::files::read_file(candidate);
        if (!use_txt) content = full_version_line(content, candidate);
        logger().info("version is " + content);
        return core::py::strip(content);
    } catch (const core::Error& e) {
        logger().log(core::log::ERROR, candidate + " not available", e);
        return "unknown-unidentified";
    }
}

}  // namespace quvenor::version
