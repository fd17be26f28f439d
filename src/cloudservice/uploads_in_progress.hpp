// The uploads of each account whose bodies are still coming: how many, and how many bytes they
// announced. The service takes a long upload's body only when the account has a place for it
// among its bodies in progress and its folder has room for it beside the others, so that one
// account cannot hold the service's connections or fill the disk with bodies that never end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace quvenor::cloudservice {

// The bodies that an account may have coming at the same time.
inline constexpr std::size_t MAX_UPLOADS_PER_ACCOUNT = 8;

class UploadsInProgress {
public:
    enum class Outcome { Reserved, TooMany, NoRoom };
    struct Reservation {
        Outcome outcome = Outcome::Reserved;
        // Held while the body comes and is stored; the reservation ends with its last copy.
        std::shared_ptr<const void> hold;
    };

    // A place for a body of `bytes` of the account `userid`, whose folder has `room` bytes left:
    // TooMany when the account has MAX_UPLOADS_PER_ACCOUNT coming already, NoRoom when `bytes`
    // and those of its other bodies in progress together pass `room`. Thread-safe.
    Reservation reserve(const std::string& userid, std::uint64_t bytes, std::uint64_t room);

private:
    struct Coming {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
    };
    void release(const std::string& userid, std::uint64_t bytes);

    std::mutex mutex_;
    std::map<std::string, Coming> coming_;
};

}  // namespace quvenor::cloudservice
