/*
 * Gives the front end's probes the channel they log to.
 */
#include "frontend/zmk_state.hpp"

namespace quvenor::frontend::zmk_state {

core::log::Logger& logger() { return core::log::get_logger("zmk"); }

}  // namespace quvenor::frontend::zmk_state
