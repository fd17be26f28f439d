/*
 * Lets the data meter's network outlive the request that started it, and later puts its result
 * into the session. allowing() opens the permission for a single request; at the end of the run
 * join(), join_quietly() or abandon() takes what was left, and returns at once if there is
 * nothing. Without a local backend the request simply runs and the other three do nothing.
 */
#include "frontend/driver/later_measurements.hpp"

#include <exception>
#include <memory>

#include "core/exit_status.hpp"
#include "core/value.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/session.hpp"

#if QUVENOR_LOCAL_BACKEND
#include "backend/capacity/later_network.hpp"

QUVENOR_EXIT_STATUSES(WORK_FAILED)
#endif

namespace quvenor::frontend::driver::later_measurements {

#if QUVENOR_LOCAL_BACKEND

namespace {

// The network's figures are the data meter document's learnability; the driver's additions to
// the document lie elsewhere.
void complete_session(const core::Value& document) {
    core::Value& session = runreport::get_session();
    const core::Value* stored = session.as_dict().find(core::Value("datameter"));
    // The figures are dropped unless the session already holds a data meter document, so a run
    // that stored none does not gain a section with learnability alone.
    if (stored == nullptr || !stored->is_dict() || !document.is_dict()) return;
    const core::Value* learnability = document.as_dict().find(core::Value("learnability"));
    if (learnability != nullptr) session["datameter"]["learnability"] = *learnability;
}

}  // namespace

std::string allowing(bool allowed, const std::function<std::string()>& request) {
    capacity::LaterNetwork::allow(allowed);
    try {
        std::string out = request();
        capacity::LaterNetwork::allow(false);
        return out;
    } catch (...) {
        // The permission is withdrawn on failure too, or it would stay open for later requests.
        capacity::LaterNetwork::allow(false);
        throw;
    }
}

void join() {
    const std::shared_ptr<capacity::LaterNetwork> later = capacity::LaterNetwork::take_left();
    if (!later) return;
    try {
        complete_session(later->join());
    } catch (const std::exception& e) {
        const std::string said = "Processing ended due to: " + core::describe(e).message;
        stop(core::exit_status::WORK_FAILED, "Error: Pre-training measurements failed. " + said, said);
    }
}

void join_quietly() noexcept {
    const std::shared_ptr<capacity::LaterNetwork> later = capacity::LaterNetwork::take_left();
    if (!later) return;
    try {
        // Nothing may escape here: the function is noexcept, so an exception would terminate the
        // process and lose the failure that joined_at_end is about to rethrow.
        complete_session(later->join());
    } catch (const std::exception& e) {
        zmk_state::logger().debug("the data meter's network failed: " + core::describe(e).message);
    } catch (...) {
    }
}

void abandon() noexcept {
    if (const auto later = capacity::LaterNetwork::take_left()) later->abandon();
}

#else

std::string allowing(bool, const std::function<std::string()>& request) { return request(); }
void join() {}
void join_quietly() noexcept {}
void abandon() noexcept {}

#endif

}  // namespace quvenor::frontend::driver::later_measurements
