// Files of one user's remote working folder. Every name that arrives from a client is a relative
// path whose components are plain file names, and every component is opened with O_NOFOLLOW
// relative to the one before it: nothing is ever reached outside the folder, through a link or
// otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloudservice/unique_fd.hpp"

namespace quvenor::cloudservice {

class UserFolder {
public:
    // Opens the folder `path`, creating it (mode 0700) when it is missing. A link in its place,
    // or another failure, is an OSError.
    explicit UserFolder(const std::string& path);

    // The components of a relative path: a ValueError unless the path is not empty, has at most
    // 32 components and each is a plain file name (the core's base-name check) of at most
    // NAME_MAX (255) bytes.
    static std::vector<std::string> components(std::string_view relative);

    // The regular file `relative`, open for reading; an empty descriptor when no regular file of
    // that name is there (missing, a folder, a link anywhere on the way). A bad name is a
    // ValueError.
    UniqueFd open_regular(std::string_view relative) const;

    // A file being stored: its bytes go to a temporary file in the service's uploads folder
    // (on the same file system), which commit() renames over the name in the target folder.
    // Dropped without commit(), it leaves nothing behind.
    class NewFile {
    public:
        NewFile(NewFile&&) = default;
        ~NewFile();
        void write(std::string_view bytes);
        // A ValueError when the name is taken by something that is not a file (a folder).
        void commit();

    private:
        friend class UserFolder;
        NewFile(UniqueFd folder, std::string name, const std::string& uploads);
        UniqueFd folder_;
        UniqueFd uploads_;
        std::string name_;
        std::string temp_name_;
        UniqueFd file_;
    };

    // A new file `name` (a plain file name) in the folder `dirname` of the user's folder (empty:
    // the user's folder itself), whose missing folders are created with mode 0700, received
    // through the folder `uploads`. A bad name, or a component of `dirname` that is not a folder,
    // is a ValueError.
    NewFile create(std::string_view dirname, std::string_view name, const std::string& uploads) const;

    // The bytes of the regular files in the folder and its folders, links not followed, less those
    // of `replaced` (a path whose regular file an upload is about to replace; empty: none).
    std::uint64_t size(std::string_view replaced = {}) const;

    // Deletes everything inside the folder and keeps the folder. Links are removed, never
    // followed.
    void wipe() const;

private:
    UniqueFd folder_;
};

// Deletes what a killed service left in its uploads folder `uploads`; the service does this when
// it starts. Links are removed, never followed.
void remove_stale_uploads(const std::string& uploads);

}  // namespace quvenor::cloudservice
