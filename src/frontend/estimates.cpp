/*
 * Turns an instance count into one of four fixed phrases and gives it to the run report twice, as
 * a session entry keyed by the verb and as a message.
 */
#include "frontend/estimates.hpp"

#include "core/value.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::estimates {

namespace {

const char* decision_tree_time(std::int64_t n_instances) {
    // The limits are exclusive: 9999 gives "a few seconds", 10000 already "less than a minute".
    if (n_instances < 10000) return "a few seconds";
    if (n_instances < 1000000) return "less than a minute";
    if (n_instances < 10000000) return "a few minutes";
    return "hours";
}

}  // namespace

void estimateMETime(std::int64_t n_instances, const std::string& verb, bool /*json*/) {
    const std::string estimate = decision_tree_time(n_instances);
    runreport::session("estimate_decision_tree", core::Value::dict({{verb + "_time_estimate", estimate}}));
    runreport::report("Estimated time to " + verb + " a decision tree: " + estimate, 1);
}

}  // namespace quvenor::frontend::estimates
