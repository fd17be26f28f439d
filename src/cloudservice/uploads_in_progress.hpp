// The uploads whose bodies are still coming, of each account and of all together: how many, and
// how many bytes they announced. The service reads an upload's body only when the account has a
// place for it among its bodies in progress, its folder has room for it beside what it holds and
// the account's other bodies, and the disk has room for it above the service's reserve within the
// account's share (half of what the other accounts' bodies leave), so that no account can hold
// the service's connections, its memory or the disk with bodies that never end, nor take all the
// room that the other accounts' uploads need.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quvenor::cloudservice {

// The bodies that an account may have coming at the same time.
inline constexpr std::size_t MAX_UPLOADS_PER_ACCOUNT = 8;

class UploadsInProgress {
public:
    // NoRoom: the folder's room; NoDisk: the disk's room above the reserve.
    enum class Outcome { Reserved, TooMany, NoRoom, NoDisk };
    struct Reservation {
        Outcome outcome = Outcome::Reserved;
        // Held while the body comes and is stored; the reservation ends with its last copy.
        std::shared_ptr<const void> hold;
        // Whether the account had other bodies in progress (they count in the room).
        bool others = false;
        // The bytes of the body written to disk so far, which the disk's free space already shows.
        std::shared_ptr<std::atomic<std::uint64_t>> written;
    };

    // A place for a body of `bytes` of the account `userid`, whose folder has `folder_room` bytes
    // left, on a disk with `disk_room` bytes above the reserve: TooMany when the account has
    // MAX_UPLOADS_PER_ACCOUNT coming already, NoRoom when `bytes` and those of the account's other
    // bodies in progress together pass `folder_room`, NoDisk when `bytes` and those of the
    // account's other bodies pass half of what the other accounts' bodies leave of `disk_room`
    // (`disk_room` shows what the bodies wrote already: only what they have still to write counts).
    // The account's only body in progress may be that of a file that replaces another, whose room
    // its store counts: it needs no more than `replacing_room` (the folder's whole limit).
    // `session` not empty: the account is one that many clients share, and the places and the
    // folder's room are counted for each of its login sessions, `session` here, as for an account
    // of its own; its share of the disk stays the account's. Thread-safe.
    Reservation reserve(const std::string& userid, std::uint64_t bytes, std::uint64_t folder_room,
                        std::uint64_t replacing_room, std::uint64_t disk_room, const std::string& session = "");

private:
    struct Body {
        std::uint64_t bytes = 0;
        std::string session;  // of an account that many share; else empty
        std::shared_ptr<std::atomic<std::uint64_t>> written;
        // What it has still to write.
        std::uint64_t to_come() const;
    };
    using Bodies = std::list<Body>;
    // What the bodies have still to write (mutex_ held): of `userid`, and of all the others.
    std::pair<std::uint64_t, std::uint64_t> to_come(const std::string& userid) const;
    void release(const std::string& userid, Bodies::iterator body);

    std::mutex mutex_;
    std::map<std::string, Bodies> coming_;
};

}  // namespace quvenor::cloudservice
