// The cloud service's REST port setting.
#include "core/service_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace quvenor::core {
namespace {

// An unset or empty variable gives the default port 8080, and plain digits from 1 to 65535 are
// taken as they stand. A sign, a space on either side, a letter, 0 or a number out of range raises
// ValueError.
TEST(CloudServicePort, DefaultAndSetting) {
    const struct {
        std::optional<std::string> value;
        int port;  // 0: refused
    } cases[] = {
        {std::nullopt, 8080}, {"", 8080},   {"9000", 9000}, {"1", 1},    {"65535", 65535}, {"0", 0},
        {"65536", 0},         {"-1", 0},    {"+9000", 0},   {" 9000", 0}, {"9000 ", 0},    {"90x", 0},
        {"x", 0},             {"99999999999", 0},
    };
    for (const auto& c : cases) {
        quvenor::testing::ScopedEnv env("QUVENOR_CLOUD_PORT", c.value);
        const std::string shown = c.value.value_or("(unset)");
        if (c.port != 0) {
            EXPECT_EQ(service_port(), c.port) << shown;
        } else {
            try {
                service_port();
                ADD_FAILURE() << shown << " accepted";
            } catch (const core::ValueError& e) {
                // The message quotes the raw setting, so a refused row must hold a value: the
                // unset case can stand only among the accepted rows.
                EXPECT_EQ(std::string(e.what()), "QUVENOR_CLOUD_PORT is not a port number from 1 to 65535: '" +
                                                     *c.value + "'");
            }
        }
    }
}

}  // namespace
}  // namespace quvenor::core
