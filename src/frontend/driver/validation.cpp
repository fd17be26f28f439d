// The system meter on the validation stub, its report completed with what only the driver
// knows, and the predictor section it prints.
#include <exception>
#include <optional>

#include "client/meter.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/driver/class_labels.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/predictor_columns.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(MEASUREMENTS_UNREADABLE)

namespace quvenor::frontend::driver {

namespace {

using core::Value;

// The ranking keyed by position among the training table's attributes ("0", "1", ...) rekeyed
// by input column (integers).
Value ranking_by_input_column(const Value& ranking, const std::vector<std::int64_t>& selected) {
    core::Dict out;
    for (const auto& [key, importance] : ranking.as_dict()) {
        const std::int64_t position = core::py::parse_int(key.as_str());
        if (position < 0 || position >= static_cast<std::int64_t>(selected.size()))
            throw core::IndexError("attribute " + key.as_str() + " of the ranking is not in the training table");
        out.set(selected[static_cast<std::size_t>(position)], importance);
    }
    return out;
}

// The system meter's report completed: class labels, kind of classifier, times, and an RF
// ranking keyed by input column (the backend's own kept as OLD_RF_attribute_ranking).
void complete_report(const DriverRun& run, Value& report, double start_time) {
    report["confusion_matrix_labels"] = confusion_matrix_labels(run.classmap, run.n_classes);
    const Value& classes = report.as_dict().at("classes");
    report["system_type"] = run.n_classes == 2 ? std::string("Binary classifier")
                                               : core::py::str(classes) + "-way classifier";
    report["start_time"] = start_time;
    report["end_time"] = core::epoch_seconds();
    const Value ranking = report.get("RF_attribute_ranking");
    if (!ranking.truthy()) return;
    report["OLD_RF_attribute_ranking"] = ranking;
    report["RF_attribute_ranking"] = ranking_by_input_column(ranking, predictor_columns(run).selected);
}

}  // namespace

void validate_predictor(DriverRun& run) {
    {
        Spinner spinner("Validating predictor...",
                        run.group<options::ReportOptions>().verbosity < 2);
        const double start_time = core::epoch_seconds();
        const std::string reply =
            client::Meter::systemmeter(
                run.files.stubfile, std::nullopt, run.files.cleanfile,
                json_wanted(run.group<options::ReportOptions>()),
                static_cast<long>(run.group<options::BuildOptions>().optimize.as_int()), false)
                .as_str();
        // A reply that is not JSON leaves an empty measurement and status 75; the run goes on.
        std::optional<Value> report;
        try {
            report = core::json::parse(reply);
        } catch (const core::ValueError&) {
            zmk_state::logger().debug("system_meter returned _NOT_ json " + reply);
            runreport::error("systemmeter json decode fail", std::current_exception());
            runreport::session("system_meter", core::Dict{});
            runreport::set_exit_code(core::exit_status::MEASUREMENTS_UNREADABLE);
        }
        if (report) {
            complete_report(run, *report, start_time);
            runreport::session("system_meter", *report);
        }
    }
    run.systemmeter = reporting::Reporting().print_system_meter().value_or("");
}

}  // namespace quvenor::frontend::driver
