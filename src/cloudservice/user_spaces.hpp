// Where each account's writes land, and what bounds them. Where the service may mount file
// systems (it is root and the machine gives it loop devices), every account has a file system of
// her own: an ext4 image the size of the folder's limit, allocated whole on the state folder's
// file system when her folder is first made (and only when that leaves the reserve free there),
// mounted on a loop device at spaces/<userid>, whose folder/ is bound at users/<userid>, whose
// uploads/ receives her uploads and whose logs/ holds her job log and her backend's console
// output (the state folder's logs/ links to them). The kernel then bounds whatever she writes, at any speed: her
// folder cannot pass its limit, nor her writes take the reserve, and a write past her room fails
// with her own ENOSPC. Elsewhere the folders lie on the state folder's file system and the
// uploads are received in its uploads/: the weaker mode, in which the service bounds them by
// counting (folder_tally.hpp, uploads_in_progress.hpp, the reserve's watch in backends.hpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cloudservice/disk_reserve.hpp"
#include "cloudservice/state_folder.hpp"

namespace quvenor::cloudservice {

class UserSpaces {
public:
    // Finds out whether the kernel can bound the folders here (a trial mount). `folder_bytes` is
    // the size of each file system, `reserve` what making one must leave free.
    UserSpaces(const StateFolder& state, std::uint64_t folder_bytes, DiskReserve reserve);
    // Attaches every account's file system that an earlier service made, as it left it; once
    // no backend of an earlier service runs.
    void attach_all();
    // Unmounts every file system it attached; their loop devices go with them.
    ~UserSpaces();
    UserSpaces(const UserSpaces&) = delete;
    UserSpaces& operator=(const UserSpaces&) = delete;

    // Why the folders are bounded by counting here rather than by the kernel; none when each
    // account has a file system of her own.
    const std::optional<std::string>& counted() const noexcept { return counted_; }
    bool bounded() const noexcept { return !counted_; }

    // Makes the user's folder ready for her uploads and her backend: where the kernel bounds the
    // folders, her file system, made the first time (what her folder held before is moved in) or
    // attached again. A RuntimeError that says why when the state folder's file system has no room
    // for it above the reserve, or it cannot be made or mounted.
    void prepare(const std::string& userid);
    // The user's folder as the service reaches it, and the folder in which her uploads are
    // received, on the same mount (a file is renamed from one into the other). Where the kernel
    // bounds the folders, users/<userid> is her folder too, bound there for her backend; until
    // her file system is made, that is her folder.
    std::string folder_of(const std::string& userid);
    std::string uploads_of(const std::string& userid) const;
    // What is free in the user's file system (bounded mode, once prepared).
    std::uint64_t free_bytes(const std::string& userid) const;

private:
    std::string image_of(const std::string& userid) const;
    std::string mount_point_of(const std::string& userid) const;
    // Mounts the user's image and binds its folder (mutex_ held); what a killed service left
    // mounted there is unmounted first.
    void attach(const std::string& userid);
    // Makes the user's image, taking its room from the state folder's file system (mutex_ held).
    void create(const std::string& userid);
    // Whether the kernel lets the service mount an image of its own here; why not, when not.
    std::optional<std::string> trial() const;

    StateFolder state_;
    std::uint64_t folder_bytes_;
    DiskReserve reserve_;
    std::optional<std::string> counted_;
    std::mutex mutex_;
    std::set<std::string> attached_;
};

}  // namespace quvenor::cloudservice
