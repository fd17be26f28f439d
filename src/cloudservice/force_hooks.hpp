// Test hooks: "-force KIND=STATUS[xN]" makes the first N requests of a kind (all of them without
// "xN") answer STATUS and do nothing else.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvenor::cloudservice {

// The kinds of request, in the order of the service's request table.
const std::vector<std::string>& request_kinds();

class ForceHooks {
public:
    // Adds one hook. A malformed text, an unknown kind, a status outside 100-599, a count below 1
    // or a kind given twice is a ValueError saying which.
    void add(std::string_view spec);

    // The status forced on this request of `kind`, which counts against the hook's N; none when
    // no hook (or no hook with requests left) applies. Thread-safe.
    std::optional<int> take(std::string_view kind);

private:
    struct Hook {
        int status = 0;
        std::optional<long> remaining;  // none: every request
    };
    std::mutex mutex_;
    std::map<std::string, Hook, std::less<>> hooks_;
};

}  // namespace quvenor::cloudservice
