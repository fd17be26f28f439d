// The split and the data meter: the backend splits the cleaned table into training and validation
// files and measures it (a job that fails ends the run there); the measurement document gets the driver's recommendations and its end
// time and becomes the session's `datameter`.
#include <exception>
#include <iostream>
#include <string>

#include "client/meter.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "core/value.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/driver/job_check.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/later_measurements.hpp"
#include "frontend/driver/recommendations.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/spinner.hpp"
#include "frontend/zmk_state.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

// The data meter is skipped with -modelonly, and otherwise runs when a measurement is wanted.
bool data_meter_wanted(const DriverRun& run) {
    return !run.group<options::BuildOptions>().modelonly &&
           (run.group<options::BuildOptions>().nofun || run.group<options::ReportOptions>().Wall ||
            run.group<options::ReportOptions>().pedantic ||
            run.group<options::BuildOptions>().measureonly ||
            run.group<options::ReportOptions>().verbosity > 0);
}

}  // namespace

void split_and_measure(DriverRun& run) {
    zmk_state::logger().debug("numattrr=" + std::to_string(run.n_attrs));
    zmk_state::logger().debug("igncol=" + core::py::repr(core::Value(core::List(run.igncol.begin(), run.igncol.end()))));
    {
        Spinner spinner("Splitting into training and validation...",
                        run.group<options::ReportOptions>().verbosity < 2);
        // With -rank the ranking step has already sent the cleaned table.
        client::Meter::splitTrainVal(run.files.cleanfile, "train.csv", "val.csv", false,
                                     run.group<options::BuildOptions>().riskoverfit, false,
                                     run.group<options::TableOptions>().attributerank < 0,
                                     run.group<options::BuildOptions>().forcesplit);
        check_job(run, "Splitting into training and validation");
    }
    {
        Spinner spinner("Pre-training measurements...",
                        run.group<options::ReportOptions>().verbosity < 2);
        run.meterout.clear();
        if (data_meter_wanted(run)) {
            // Unless the run ends with the measurements, the network may go on beside the build.
            run.meterout =
                later_measurements::allowing(!run.group<options::BuildOptions>().measureonly, [&] {
                    return client::Meter::datameter(
                               run.files.cleanfile, false,
                               json_wanted(run.group<options::ReportOptions>()))
                        .as_str();
                });
            check_job(run, "Pre-training measurements");
        }
    }
    // A text answer is printed as it is; a document gets the recommendations and its end time.
    if (run.meterout.empty() || run.meterout.front() != '{') {
        std::cout << run.meterout << std::flush;
        return;
    }
    core::Value datameter;
    try {
        datameter = core::json::parse(run.meterout);
    } catch (const core::ValueError&) {
        runreport::error("error decoding data meter " + run.meterout, std::current_exception());
        return;
    }
    add_recommendations(datameter, run.group<options::BuildOptions>().effort);
    datameter.as_dict().set(core::Value("end_time"), core::Value(core::epoch_seconds()));
    runreport::session("datameter", std::move(datameter));
}

}  // namespace quvenor::frontend::driver
