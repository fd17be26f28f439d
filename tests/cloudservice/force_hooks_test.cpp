// The -force hooks: their texts, and how many requests they take.
#include <gtest/gtest.h>

#include "cloudservice/force_hooks.hpp"
#include "core/errors.hpp"

namespace quvenor::cloudservice {
namespace {

// Each take uses up one forced reply of its kind, so the list has to run in order: startrpc=529x2
// gives 529 twice and then nothing, token_login=529 has no count and goes on giving 529, and ping
// has no hook at all.
TEST(CloudServiceForceHooks, CountsRequestsPerKind) {
    ForceHooks hooks;
    hooks.add("startrpc=529x2");
    hooks.add("token_login=529");
    hooks.add("upload=200x1");
    const std::vector<std::pair<std::string, std::optional<int>>> sequence = {
        {"startrpc", 529},    {"startrpc", 529},    {"startrpc", std::nullopt}, {"startrpc", std::nullopt},
        {"token_login", 529}, {"token_login", 529}, {"upload", 200},            {"upload", std::nullopt},
        {"ping", std::nullopt}};
    for (const auto& [kind, status] : sequence) EXPECT_EQ(hooks.take(kind), status) << kind;
}

TEST(CloudServiceForceHooks, RefusesMalformedHooks) {
    // The statuses 99 and 600 lie just outside the accepted range; 5e2 and 529x-1 show that status
    // and count take plain digits only, and Startrpc that kinds are case-sensitive.
    for (const char* spec : {"startrpc", "startrpc=", "=500", "nothing=500", "startrpc=99", "startrpc=600",
                             "startrpc=5e2", "startrpc=-529", "startrpc=529x", "startrpc=529x0", "startrpc=529x-1",
                             "startrpc=529y2", "startrpc=529x2x3", "Startrpc=529"}) {
        // A fresh object for each text, so that a refusal cannot come from a kind added before.
        ForceHooks hooks;
        EXPECT_THROW(hooks.add(spec), core::ValueError) << spec;
    }
    ForceHooks twice;
    twice.add("ping=500");
    // Both texts are well formed; the second is refused because ping already has a hook.
    EXPECT_THROW(twice.add("ping=200"), core::ValueError);
    for (const auto& kind : request_kinds()) {
        ForceHooks hooks;
        EXPECT_NO_THROW(hooks.add(kind + "=500x1")) << kind;
    }
}

}  // namespace
}  // namespace quvenor::cloudservice
