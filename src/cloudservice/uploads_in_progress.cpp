/*
 * Admits uploads against three limits, in the order places, folder room, disk share, and lists the
 * admitted bodies by account. The caller keeps the returned handle while the body comes, and
 * dropping its last copy takes the body off the list. One mutex guards the map and its lists,
 * while the counters of written bytes are atomic and read without copying them back.
 */
#include "cloudservice/uploads_in_progress.hpp"

#include <algorithm>

namespace quvenor::cloudservice {

namespace {

// Whether `bytes` fit in `room` beside `taken`, without overflow.
bool fits(std::uint64_t bytes, std::uint64_t taken, std::uint64_t room) {
    return bytes <= room && taken <= room - bytes;
}

}  // namespace

std::uint64_t UploadsInProgress::Body::to_come() const {
    const std::uint64_t done = written->load();
    // The cap gives 0 when more was written than announced, where the unsigned difference would
    // wrap.
    return bytes - std::min(bytes, done);
}

std::pair<std::uint64_t, std::uint64_t> UploadsInProgress::to_come(
    const std::string& userid) const {
    std::uint64_t own = 0;
    std::uint64_t others = 0;
    for (const auto& [account, bodies] : coming_) {
        for (const Body& body : bodies) (account == userid ? own : others) += body.to_come();
    }
    return {own, others};
}

UploadsInProgress::Reservation UploadsInProgress::reserve(const std::string& userid,
                                                          std::uint64_t bytes,
                                                          std::uint64_t folder_room,
                                                          std::uint64_t replacing_room,
                                                          std::uint64_t disk_room,
                                                          const std::string& session) {
    const std::lock_guard lock(mutex_);
    Bodies& bodies = coming_[userid];
    // The bodies that share this one's places and folder room: the account's, or the session's.
    std::size_t places = 0;
    std::uint64_t announced = 0;
    for (const Body& body : bodies) {
        if (body.session != session) continue;
        ++places;
        announced += body.bytes;
    }
    const bool others = places > 0;
    const auto refused = [&](Outcome outcome) {
        // The lookup above made an entry for an account that had none, which a refusal must not
        // leave behind.
        if (bodies.empty()) coming_.erase(userid);
        return Reservation{outcome, nullptr, others, nullptr};
    };
    if (places >= MAX_UPLOADS_PER_ACCOUNT) return refused(Outcome::TooMany);
    if (!fits(bytes, announced, others ? folder_room : std::max(folder_room, replacing_room)))
        return refused(Outcome::NoRoom);
    // The bodies of one account take at most half of what the others' leave of the disk's room.
    const auto [own, of_others] = to_come(userid);
    // With 100 bytes of disk room and 20 still to come from others, the share is 40; with 10 of
    // the account's own still to come, 30 more fit.
    const std::uint64_t share = (disk_room - std::min(disk_room, of_others)) / 2;
    if (!fits(bytes, own, share)) return refused(Outcome::NoDisk);
    auto written = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto body = bodies.insert(bodies.end(), Body{bytes, session, written});
    // The pointer is null, yet its deleter runs with the last copy. The list iterator stays valid
    // while other bodies come and go; the captured `this` means that this object must outlive each
    // handle.
    return {Outcome::Reserved,
            std::shared_ptr<const void>(
                nullptr, [this, userid, body](const void*) { release(userid, body); }),
            others, written};
}

void UploadsInProgress::release(const std::string& userid, Bodies::iterator body) {
    const std::lock_guard lock(mutex_);
    const auto found = coming_.find(userid);
    found->second.erase(body);
    if (found->second.empty()) coming_.erase(found);
}

}  // namespace quvenor::cloudservice
