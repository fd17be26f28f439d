// The session client of local mode: the user's "remote" folder is a private folder on the local
// disk, which the in-process backend uses as the local user's folder. Sending a file links it in,
// fetching a file copies it, and equal file CRC-32 texts mean a file is already in place.
#pragma once

#include <optional>
#include <string>

#include "cloud/session_client.hpp"

namespace quvenor::client {

class LocalMeter : public cloud::SessionClient {
public:
    // Creates the working folder `workingdir` + "/local" + process id (one mkdir, mode 0700 minus
    // the umask, parent not created). An entry already there is refused with FileExistsError, so
    // a folder left by another process is never taken over.
    LocalMeter(const std::string& workingdir, std::string token);

    bool login(const std::optional<std::string>& user_email = std::nullopt,
               const std::optional<std::string>& user_pswd = std::nullopt, bool disable_demo = false) override;
    // Both fail with a ConnectionError: there is no account service behind a local run.
    bool change_passwd() override;
    bool terminate() override;

    // Copies a working-folder file to `localfname` (the source's base name in the current folder
    // when empty), through a temporary file beside the destination renamed into place.
    void download(const std::string& remotefname, const std::string& localfname = "") override;
    std::string remote_crc32(const std::string& remotefname) override;
    bool exists(const std::string& fname, const std::string& dirname = "") override;
    // Links `fname` (by its absolute path) into the working folder unless the file CRC-32 texts
    // already agree; `dirname` is accepted and not used.
    bool upload(const std::string& fname, const std::string& dirname = "") override;

    // Writes the files of template_files() into `templatedir` by absolute path, creating the
    // folder when nothing is there (something there is used as found). Each file is created or
    // cut to empty, then given its text; a name without a text is an IndexError that leaves that
    // file empty and the earlier ones complete, texts without a name are not written, and a name
    // that is not a plain file name is refused as core::files::resolve_in refuses it. The
    // current folder is never changed, so a relative path means the same everywhere in the
    // process, the backend's job thread included.
    void prepareTemplates() override;
    // Nothing to undo: staging leaves the current folder as it was.
    void finishTemplates() override {}
    int getRPCport() override { return -1; }
    int getPort() const override { return -1; }
    std::string getActualServer() const override { return "localhost"; }
    // Removes the working folder's files and links (never following a link), the templates and
    // __pycache__ subfolders, the folder itself and the job log beside it. A listing failure is
    // raised after the job log has been deleted. Answers true.
    bool wipe() override;
    std::string getToken() const override { return token_; }

    const std::string& workingdir() const noexcept { return workingdir_; }
    const std::string& templatedir() const noexcept { return templatedir_; }
    const std::string& cwd() const noexcept { return cwd_; }

private:
    std::string workingdir_;
    std::string templatedir_;
    std::string cwd_;
    std::string token_;
};

// The absolute form of `path` as upload links it: relative paths are prefixed with the current
// folder; doubled separators and "." components are dropped, ".." components kept.
std::string absolute_link_target(const std::string& path);

}  // namespace quvenor::client
