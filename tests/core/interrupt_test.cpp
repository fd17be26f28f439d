// The interrupt flag with SIGTERM taken as well: a retry that drops a pending Ctrl-C never drops a
// SIGTERM, which stays pending (and the self-pipe readable) until the run takes it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include "core/errors.hpp"
#include "core/interrupt.hpp"

namespace quvenor::core::interrupt {
namespace {

bool pipe_readable() {
    pollfd entry{wait_fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST(Interrupt, ASigtermOutlivesClearUntilTaken) {
    install();
    install_sigterm();
    take();
    raise_flag(SIGINT);
    clear();
    EXPECT_FALSE(pending());
    EXPECT_FALSE(pipe_readable());

    ::raise(SIGTERM);  // through the installed handler
    raise_flag(SIGINT);
    clear();
    EXPECT_TRUE(pending());
    EXPECT_TRUE(pipe_readable());
    EXPECT_THROW(check(), core::Interrupted);
    EXPECT_EQ(take(), SIGTERM);
    EXPECT_FALSE(pending());
    EXPECT_FALSE(pipe_readable());
    EXPECT_TRUE(terminated());
}

}  // namespace
}  // namespace quvenor::core::interrupt
