// Files of one user's remote working folder. Every name that arrives from a client is a relative
// path whose components are plain file names, and every component is opened with O_NOFOLLOW
// relative to the one before it: nothing is ever reached outside the folder, through a link or
// otherwise.
#pragma once

#include <sys/types.h>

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
        // What a commit changes in what the folder takes of its file system (its blocks, as size()
        // counts them): the new file and the folders made for it, and the file it replaced.
        struct Stored {
            std::uint64_t added = 0;
            std::uint64_t removed = 0;
        };
        // A ValueError when the name is taken by something that is not a file (a folder).
        Stored commit();

    private:
        friend class UserFolder;
        NewFile(UniqueFd folder, std::string name, const std::string& uploads, std::uint64_t made);
        UniqueFd folder_;
        UniqueFd uploads_;
        std::string name_;
        std::string temp_name_;
        UniqueFd file_;
        std::uint64_t made_ = 0;  // what the folders made for it take
    };

    // A new file `name` (a plain file name) in the folder `dirname` of the user's folder (empty:
    // the user's folder itself), whose missing folders are created with mode 0700, received
    // through the folder `uploads`. A bad name, or a component of `dirname` that is not a folder,
    // is a ValueError. The folders it makes, and the file once committed, take the owner of the
    // folder they land in: what lies in a user's folder is hers.
    NewFile create(std::string_view dirname, std::string_view name, const std::string& uploads) const;

    // What the folder takes of its file system: the blocks of every entry in it and of the folder
    // itself (files, folders and links alike, links not followed), each at least one block of
    // 4 KiB for its inode and name. A folder inside that cannot be read, or a tree that keeps
    // changing while it is measured, counts as larger than any limit (the largest count). The
    // walk holds two descriptors however deep the tree is, and no stack frame per level.
    std::uint64_t size() const;
    // What the regular file `relative` takes, counted as size() counts it (0 when there is none):
    // the room that an upload which replaces it makes. A bad name is a ValueError.
    std::uint64_t taken_by(std::string_view relative) const;

    // The user that a sandbox's processes run as.
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    // Makes the folder and every entry in it `owner`'s (links themselves, not followed) and
    // returns its size() as that walk measured it.
    std::uint64_t hand_to(const Owner& owner) const;

    // Deletes everything inside the folder and keeps the folder, however deep its tree is; a
    // folder inside that its owner may not read or change is first made readable and writable.
    // Links are removed, never followed.
    void wipe() const;

private:
    UniqueFd folder_;
};

// Deletes what a killed service left in its uploads folder `uploads`; the service does this when
// it starts. Links are removed, never followed.
void remove_stale_uploads(const std::string& uploads);

}  // namespace quvenor::cloudservice
