/*
 * Turns evaluation records into log lines and decides when training should stop. log_evaluation
 * returns a callback that formats a round's records through _fmt_metric, while EarlyStopping
 * independently keeps the best error and a count of rounds since.
 */
#include "backend/builders/eval_log.hpp"

#include <cstdio>

#include "core/errors.hpp"
#include "core/log.hpp"

namespace quvenor::builders {
namespace {

// %g keeps six significant digits, so 0.55000000000000004 is logged as 0.55.
std::string g_format(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

}  // namespace

std::string _fmt_metric(const EvalRecord& value, bool show_stdv) {
    if (value.values.size() == 1) return value.name + ":" + g_format(value.values[0]);
    if (value.values.size() == 2) {
        if (show_stdv) return value.name + ":" + g_format(value.values[0]) + "+" + g_format(value.values[1]);
        return value.name + ":" + g_format(value.values[0]);
    }
    throw core::ValueError("wrong metric value");
}

TrainingCallback log_evaluation(std::optional<int> period, bool show_stdv) {
    return [period, show_stdv](const TrainingEnv& env) {
        if (env.rank != 0 || env.evaluation_result_list.empty() || !period) return;
        const int i = env.iteration;
        // With period 5 and rounds 0 to 11, the logged rounds are 0, 5, 10 and 11.
        if (i % *period != 0 && i + 1 != env.begin_iteration && i + 1 != env.end_iteration) return;
        std::string msg;
        for (std::size_t k = 0; k < env.evaluation_result_list.size(); ++k) {
            if (k > 0) msg += "\t";
            msg += _fmt_metric(env.evaluation_result_list[k], show_stdv);
        }
        core::log::root().info("[" + std::to_string(i) + "]\t" + msg + "\n");
    };
}

bool EarlyStopping::update(int iteration, double error) {
    // With a limit of 2, the errors 0.4, 0.3, 0.3, 0.35 stop training after the fourth round with
    // round 1 as best; the equal 0.3 counts as no improvement.
    if (best_iteration_ < 0 || error < best_error_) {
        best_iteration_ = iteration;
        best_error_ = error;
        stale_rounds_ = 0;
        return false;
    }
    ++stale_rounds_;
    return stale_rounds_ >= rounds_;
}

}  // namespace quvenor::builders
