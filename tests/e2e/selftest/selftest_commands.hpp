// Self-check commands of the compute-command host, for tests only: the shipped ostrelle knows
// none of them; ostrelle-selftest registers them and then runs ostrelle's own main.
#pragma once

namespace quvenor::testing {

// Registers selftest-echo and selftest-log in the command table.
void register_selftest_commands();

}  // namespace quvenor::testing
