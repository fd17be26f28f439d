// The run's opening: options parsed and checked, the command recorded, verbosity settled, the
// first session values and the JSON target.
#include <iostream>

#include "core/service_port.hpp"
#include "core/clock.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"
#include "frontend/checker.hpp"
#include "frontend/driver/account_word.hpp"
#include "frontend/driver/kept_files.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/options.hpp"
#include "frontend/spinner.hpp"
#include "frontend/zmk_state.hpp"
#include "reporting/model_kinds.hpp"
#include "runreport/json_target.hpp"
#include "runreport/session.hpp"
#include "version_info/version_info.hpp"

namespace quvenor::frontend::driver {

namespace {

// The option table as quvenor builds it, the default of --runlocalonly coming from `platform`.
options::TableInputs table_inputs(const Platform& platform) {
    options::TableInputs inputs;
    inputs.version = version::get_version();
    inputs.version_entry = inputs.version;
    platform.canExe();  // asked at its place in a run's probes; -l is hidden whatever it answers
    inputs.can_local = platform.canLocal();
    inputs.server = QUVENOR_SERVER;
    inputs.port = core::service_port();
    return inputs;
}

// The words recorded as the run's command: all of them, but a LOGIN's password.
std::vector<std::string> recorded_command(const options::TableInputs& inputs, const std::vector<std::string>& words,
                                          const options::TableOptions& args) {
    if (command_word(args) != "LOGIN" || args.input.size() < 3) return words;
    std::vector<std::string> recorded = words;
    const std::size_t password = options::input_position(inputs, words, 2);
    if (password < recorded.size()) recorded.erase(recorded.begin() + static_cast<std::ptrdiff_t>(password));
    return recorded;
}

}  // namespace

void set_up(DriverRun& run, const std::vector<std::string>& args) {
    run.args = args;
    const options::TableInputs inputs = table_inputs(run.platform);
    // Options parsed, the command recorded without a LOGIN's password, the options checked.
    options::parse_into(run.ARGS, inputs, args, std::cout, std::cerr);
    runreport::command(recorded_command(inputs, args, run.group<options::TableOptions>()));
    checker::tovrel_argparse_checker(run.ARGS, run.platform.canExe);
    // A split of 100 is -nosplit from here on; the checker has seen the 100.
    if (run.group<options::BuildOptions>().forcesplit == 100) {
        run.group<options::BuildOptions>().riskoverfit = true;
        run.group<options::BuildOptions>().forcesplit = -1;
    }
    // The start time, then the verbosity of the messages and the spinner (-q silences both).
    run.starttime = core::epoch_seconds();
    if (run.group<options::ReportOptions>().quiet)
        run.group<options::ReportOptions>().verbosity = 0;
    runreport::set_how_verbose(static_cast<int>(run.group<options::ReportOptions>().verbosity));
    Spinner::set_verbose_level(static_cast<long>(run.group<options::ReportOptions>().verbosity));
    // The first session values: server, version, how this build runs the backend, version range.
    runreport::session("server", core::Value(run.group<options::ServiceOptions>().server));
    run.algorithm = reporting::NN.name;
    run.compiledas = run.platform.canLocal() ? " (local execution)" : " (cloud)";
    runreport::session("zmk_version", core::Value(version::get_version()));
    runreport::session("compiled_as", core::Value(run.compiledas));
    runreport::session("ostrelle_version_min", core::Value(core::py::str(zmk_state::MINVERSION)));
    runreport::session("ostrelle_version_max", core::Value(core::py::str(zmk_state::MAXVERSION)));
    // The run report's JSON target; an unusable one ends the run here.
    // It never replaces an input or an output of the run.
    std::vector<core::files::KeptFile> kept = input_files(run);
    for (core::files::KeptFile& output : output_files(run)) kept.push_back(std::move(output));
    runreport::set_json_out(run.group<options::ReportOptions>().json,
                            run.group<options::ReportOptions>().yes, kept);
    // From here on every backend answer is asked for as JSON and every prompt is quiet.
    run.group<options::ReportOptions>().json = "True";
    run.group<options::ReportOptions>().quiet = true;
    run.warnings = 0;
}

}  // namespace quvenor::frontend::driver
