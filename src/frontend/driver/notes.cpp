// The measurement notes: the usage report, the run's standard warnings, the data meter's own
// warnings and notes, the decision-tree time estimate, the -nofun and -measureonly stops, and the
// model-kind note of the data meter section.
#include <optional>
#include <string>

#include "client/meter.hpp"
#include "core/args.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/value.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/estimates.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/model_kinds.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(SUCCESS)

namespace quvenor::frontend::driver {

namespace {

constexpr const char* NO_NUMPY = "Warning: Cannot find numpy. The output predictor may not run on this machine.";
constexpr const char* SUBSAMPLED =
    "Warning: Results on subsampled data may differ from original. Use -nsamples 0 to work on the entire data set.";

// The run's standard warnings become messages when the user listens for them.
bool warnings_shown(const DriverRun& run) {
    return run.group<options::ReportOptions>().Wall ||
           run.group<options::ReportOptions>().pedantic ||
           run.group<options::BuildOptions>().nofun ||
           run.group<options::ReportOptions>().verbosity > 0;
}

void count_warning(DriverRun& run, const char* text) {
    ++run.warnings;
    if (warnings_shown(run)) runreport::warning(text);
}

// The data meter's lines that hold "Warning" or "Note" become messages when asked for.
void forward_data_meter_texts(DriverRun& run) {
    for (const std::string& line : core::args::detail::splitlines(run.meterout)) {
        if (line.find("Warning") != std::string::npos &&
            (run.group<options::ReportOptions>().Wall ||
             run.group<options::ReportOptions>().pedantic ||
             run.group<options::BuildOptions>().nofun)) {
            runreport::warning(line);
            ++run.warnings;
        }
        if (line.find("Note") != std::string::npos && run.group<options::ReportOptions>().pedantic)
            runreport::note(line);
    }
}

// An early stop: the cleaned table goes, the data meter section is shown, the run ends well.
[[noreturn]] void stop_after_measurement(const DriverRun& run, const char* debug_text, int verbose_level) {
    runreport::report(debug_text, verbose_level);
    remove_if_present(run.files.cleanfile);
    reporting::Reporting().print_data_meter();
    throw core::ExitRequest{core::exit_status::SUCCESS};
}

std::string model_kind_note(const DriverRun& run) {
    const std::optional<std::string>& forcemodel = run.group<options::BuildOptions>().forcemodel;
    if (!forcemodel || forcemodel->empty()) {
        return "Defaulting to " + std::string(run.DEFAULTMODEL->name) + " model. Model can be forced with -f parameter.";
    }
    return "Model type " + run.algorithm + " given by user.";
}

}  // namespace

void measurement_notes(DriverRun& run) {
    // The usage report, then the run's standard warnings and the data meter's own texts.
    zmk_state::logger().debug("calling server_ping()");
    client::Meter::server_ping(run.group<options::ServiceOptions>().server,
                               static_cast<int>(run.group<options::ServiceOptions>().port));
    if (!run.platform.hasNumpy()) count_warning(run, NO_NUMPY);
    if (run.subsampled) count_warning(run, SUBSAMPLED);
    forward_data_meter_texts(run);
    if (run.group<options::BuildOptions>().measureonly ||
        (run.group<options::ReportOptions>().verbosity > 0 &&
         run.algorithm == reporting::DT.name)) {
        runreport::report("Time estimate for Decision Tree:", 1);
        estimates::estimateMETime(run.n_instances, "prime",
                                  json_wanted(run.group<options::ReportOptions>()));
    }
    // The -nofun stop once any warning was counted, and the -measureonly stop.
    if (run.group<options::BuildOptions>().nofun && run.warnings > 0)
        stop_after_measurement(run, "No fun mode done.", 2);
    if (run.group<options::BuildOptions>().measureonly)
        stop_after_measurement(run, "measureonly done.", -1);
    // Merged into the data meter's document, the note lands at the end of its notes.
    core::Value notes = core::Value::list({core::Value(model_kind_note(run))});
    runreport::session("datameter", core::Value::dict({{"recommendations", core::Value::dict({{"notes", notes}})}}));
    reporting::Reporting().print_data_meter();
}

}  // namespace quvenor::frontend::driver
