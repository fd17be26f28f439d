// Tests of what a file's permissions refuse, which bind every user but root. As root (CI runs as
// root) such a test runs again as the user nobody in a child of its test program, started with
// util-linux's setpriv, and its result is the child's:
//
//     TEST(Suite, Name) {
//         if (testing::ran_unprivileged()) return;
//         ...  // the test itself, run by a user whom permissions bind
//     }
#pragma once

namespace quvenor::testing {

// False for a user whom permissions bind: the test goes on. As root, runs the current test as
// user and group 65534 with a temporary folder of its own, fails it with the child's output
// unless the child passed, and is true.
bool ran_unprivileged();

}  // namespace quvenor::testing
