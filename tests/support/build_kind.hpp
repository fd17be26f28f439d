// What kind of build the tests run in, where a test's limits depend on it.
#pragma once

namespace quvenor::testing {

// Whether the libraries of src/ are shared (the developers' build, preset dev): a program then
// maps each of them beside itself, so its footprint under an address-space limit differs.
bool libraries_shared();

}  // namespace quvenor::testing
