/*
 * Keeps one process-wide list of callbacks that add fills and run_all empties, newest first.
 */
#include "frontend/driver/exit_hooks.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "frontend/zmk_state.hpp"

namespace quvenor::frontend::driver::exit_hooks {

namespace {

std::vector<std::function<void()>>& hooks() {
    static std::vector<std::function<void()>> registered;
    return registered;
}

}  // namespace

void add(std::function<void()> hook) { hooks().push_back(std::move(hook)); }

void run_all() {
    std::vector<std::function<void()>> pending;
    // Emptying the shared list first lets a hook call add without disturbing this loop; the hook
    // it adds waits for another run_all.
    pending.swap(hooks());
    for (auto hook = pending.rbegin(); hook != pending.rend(); ++hook) {
        try {
            (*hook)();
        } catch (const std::exception& e) {
            zmk_state::logger().log(core::log::ERROR, "Error in exit hook", e);
        }
    }
}

}  // namespace quvenor::frontend::driver::exit_hooks
