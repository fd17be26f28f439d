// The service under many slow clients: connections that never send a byte and connections that
// trickle their request hold only themselves, and only for seconds.
#include <gtest/gtest.h>

#include "cloud_harness.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::cloudservice::testing {
namespace {

TEST(CloudServiceSlowClients, PingsAnswerAtOnceWhileAHundredClientsDawdle) {
    quvenor::testing::TempDir dir;
    RunningCloud cloud(dir.file("state"));
    EXPECT_EQ(cloud.python("sys.path.insert(0, " + core::py::repr_str(QUVENOR_TEST_FIXTURES "/../support") + ")\n" + R"(
import time
from slow_clients import SlowClients
slow = SlowClients(cloud.port, idle=80, trickling=20, context=cloud.context)
pings = []
for _ in range(4):
    started = time.monotonic()
    pings.append((cloud.json('GET', '/ping')[0], time.monotonic() - started < 1.0))
print('pings', pings)
print('slow clients closed', slow.ended_within(12.0))
)"),
              "pings [(200, True), (200, True), (200, True), (200, True)]\nslow clients closed True\n");
    EXPECT_EQ(cloud.stop(), 0);
}

}  // namespace
}  // namespace quvenor::cloudservice::testing
