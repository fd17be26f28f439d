#include "cloudservice/uploads_in_progress.hpp"

namespace quvenor::cloudservice {

UploadsInProgress::Reservation UploadsInProgress::reserve(const std::string& userid, std::uint64_t bytes,
                                                          std::uint64_t room) {
    const std::lock_guard lock(mutex_);
    const auto found = coming_.find(userid);
    const Coming before = found == coming_.end() ? Coming{} : found->second;
    if (before.count >= MAX_UPLOADS_PER_ACCOUNT) return {Outcome::TooMany, nullptr};
    if (bytes > room || before.bytes > room - bytes) return {Outcome::NoRoom, nullptr};
    Coming& coming = coming_[userid];
    ++coming.count;
    coming.bytes += bytes;
    return {Outcome::Reserved,
            std::shared_ptr<const void>(nullptr, [this, userid, bytes](const void*) { release(userid, bytes); })};
}

void UploadsInProgress::release(const std::string& userid, std::uint64_t bytes) {
    const std::lock_guard lock(mutex_);
    Coming& coming = coming_[userid];
    --coming.count;
    coming.bytes -= bytes;
    if (coming.count == 0) coming_.erase(userid);
}

}  // namespace quvenor::cloudservice
