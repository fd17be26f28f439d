// After the connection: Ctrl-C handling and the exit hook in force, the invocation words, the two
// output names settled and checked, and the console header. The output names themselves.
#include <sys/stat.h>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/files.hpp"
#include "core/kept_files.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/ask.hpp"
#include "frontend/driver/exit_hooks.hpp"
#include "frontend/driver/kept_files.hpp"
#include "frontend/driver/output_names.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "frontend/interrupts.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(EXECUTABLE_NAMED_PY, OUTPUT_NAMED_CSV, OUTPUT_IS_INPUT, OUTPUT_OVERWRITE_REFUSED,
                      PREDICTOR_OVERWRITE_REFUSED)

namespace quvenor::frontend::driver {

namespace {

using client::Meter;

constexpr const char* USER_ABORT = "Error: User abort (overwriting output file).";

bool entry_exists(const std::string& name) {
    struct stat entry {};
    return ::stat(name.c_str(), &entry) == 0;
}

// Whether `name` ends in "csv" in any letter case (T.CSV is a table as much as t.csv).
bool ends_in_csv(const std::string& name) {
    if (name.size() < 3) return false;
    std::string end = name.substr(name.size() - 3);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == "csv";
}

// Asks before `name` is overwritten; anything but "y", "Y" or "yes" ends the run with `status`.
void confirm_overwrite(const DriverRun& run, const std::string& name, int status) {
    const std::string answer =
        ask("Running quvenor will overwrite existing " + name + ". OK? [y/N]",
            run.group<options::ReportOptions>().yes, run.group<options::ReportOptions>().quiet);
    if (answer == "y" || answer == "Y" || answer == "yes") return;
    stop(status, USER_ABORT);
}

}  // namespace

OutputNames output_names(const DriverRun& run) {
    OutputNames names{run.group<options::ReportOptions>().output,
                      run.group<options::ReportOptions>().output};
    // An executable is packaged from a predictor of the same stem; its own name never ends in .py.
    if (run.group<options::ReportOptions>().language == "exe") {
        names.predictor =
            core::files::splitext(run.group<options::ReportOptions>().output).first + ".py";
        if (run.group<options::ReportOptions>().output == "a.py") names.executable = "a.out";
    }
    // An ONNX graph takes the default name a.onnx.
    if (run.group<options::BuildOptions>().onnx && names.predictor == "a.py")
        names.predictor = "a.onnx";
    return names;
}

void settle_output(DriverRun& run) {
    // Ctrl-C handling, the exit hook that stops the backend, and the invocation words.
    interrupts::install_ctrlchandler(run.files);
    if (run.group<options::ServiceOptions>().runlocalonly) {
        exit_hooks::add([] { Meter::wipe(); });
    } else {
        exit_hooks::add([] { Meter::terminate(); });
    }
    run.sysargs = {"quvenor"};
    run.sysargs.insert(run.sysargs.end(), run.args.begin(), run.args.end());

    // The run's lists start empty; the predictor's name is the output name for now.
    run.remapping = core::Value::dict();
    run.igncol.clear();
    run.inputfiles.clear();
    const OutputNames names = output_names(run);
    run.outputfile = names.predictor;
    if (run.group<options::ReportOptions>().language == "exe") {
        run.group<options::ReportOptions>().output = names.executable;
        if (run.group<options::ReportOptions>().output.ends_with(".py")) {
            stop(core::exit_status::EXECUTABLE_NAMED_PY, "Error: Executable file cannot end in .py.");
        }
    }

    // No file ending in csv (in any letter case) is written, no output replaces an input, and an
    // existing output is overwritten only when confirmed.
    if (!run.group<options::BuildOptions>().measureonly &&
        !run.group<options::BuildOptions>().cleanonly) {
        if (ends_in_csv(run.outputfile)) {
            stop(core::exit_status::OUTPUT_NAMED_CSV,
                 "Error: To prevent potential loss of data, quvenor will not create files ending with csv.");
        }
        const std::vector<core::files::KeptFile> inputs = input_files(run);
        for (const core::files::KeptFile& output : output_files(run)) {
            if (const core::files::KeptFile* input = core::files::kept_file_at(output.path, inputs)) {
                stop(core::exit_status::OUTPUT_IS_INPUT,
                     "Error: " + core::files::cannot_be_written("output file", output.path, *input) +
                         " Give -o another name.");
            }
        }
        if (entry_exists(run.outputfile))
            confirm_overwrite(run, run.outputfile, core::exit_status::OUTPUT_OVERWRITE_REFUSED);
        if (run.group<options::ReportOptions>().output != run.outputfile &&
            entry_exists(run.group<options::ReportOptions>().output))
            confirm_overwrite(run, run.group<options::ReportOptions>().output,
                              core::exit_status::PREDICTOR_OVERWRITE_REFUSED);
    }
    runreport::session("output_filename", core::Value(run.group<options::ReportOptions>().output));
    reporting::Reporting().print_header();
}

}  // namespace quvenor::frontend::driver
