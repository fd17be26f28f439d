/*
 * Lays out the state folder with one mkdir per level, which is why the root comes before the
 * folders inside it.
 */
#include "cloudservice/state_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/errors.hpp"

namespace quvenor::cloudservice {

namespace {

void make_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return;
    int err = errno;
    struct stat st{};
    // A folder already there is accepted with the mode it has; another kind of file is reported as
    // ENOTDIR.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    core::OSError::raise(err == EEXIST ? ENOTDIR : err, path);
}

}  // namespace

StateFolder prepare_state_folder(const std::string& root) {
    StateFolder state{root};
    for (const std::string& folder :
         {state.root, state.pem(), state.users(), state.uploads(), state.logs(), state.backend_databases()})
        make_folder(folder);
    return state;
}

}  // namespace quvenor::cloudservice
