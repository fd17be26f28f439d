#include "core/user_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/errors.hpp"

namespace quvenor::core::files {

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME")) return std::string(home);
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::string executable_dir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) OSError::raise(ec.value(), "/proc/self/exe");
    return exe.parent_path().string();
}

}  // namespace quvenor::core::files
