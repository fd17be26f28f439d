/*
 * Tests a user id byte by byte against fixed ASCII ranges, so '/', '.' and multibyte UTF-8
 * characters fail.
 */
#include "backend/jobs/user_store.hpp"

namespace quvenor::jobs {

bool is_safe_userid(std::string_view userid) {
    if (userid.empty()) return false;
    for (char c : userid) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace quvenor::jobs
