// The run's last work: the final predictor program for the user, the class bias of the written
// predictor, the single-file executable made by the packager, and the remote folder emptied.
#include <filesystem>
#include <string>
#include <vector>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"
#include "frontend/args_bias.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_service.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/json_wanted.hpp"
#include "frontend/driver/program_file.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/header.hpp"
#include "frontend/spinner.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

namespace quvenor::frontend::driver {

namespace {

bool present(const std::string& name) {
    std::error_code ignored;
    return std::filesystem::exists(name, ignored);
}

// The packager's arguments: the fixed ones, then one for each optional file of the current folder.
std::vector<std::string> packager_arguments(const DriverRun& run, const std::string& builddir) {
    std::vector<std::string> commandline{"--name=" + run.group<options::ReportOptions>().output,
                                         "--onefile",
                                         "--workpath=" + builddir,
                                         "--strip",
                                         "-y",
                                         "--clean",
                                         "--log-level=WARN",
                                         "--distpath=./",
                                         run.outputfile};
    const std::pair<const char*, const char*> optional_files[] = {{"icon.ico", "-i=icon.ico"},
                                                                  {"icon.icns", "-i=icon.icns"},
                                                                  {"Info.plist", "--osx-bundle-identifier=Info.plist"},
                                                                  {"Manifest.xml", "-m=Manifest.xml"}};
    for (const auto& [file, argument] : optional_files) {
        if (present(file)) commandline.emplace_back(argument);
    }
    return commandline;
}

// The bias meter classifies an RF model with the newest stub* program of the backend's working
// folder, the validation stub that the system meter sent. The -novalidation road sends none, so
// the program it wrote goes there as the run's stub file, which the clean-up deletes here.
void send_program_as_stub(const DriverRun& run) {
    core::files::write_file_atomic(run.files.stubfile, core::files::read_file(run.outputfile));
    client::Meter::upload(run.files.stubfile);
}

}  // namespace

void write_final_predictor(DriverRun& run) {
    core::Value& vars = run.predictor_vars;
    vars["add_cleanfile_flag"] = false;
    vars["system_meter_str"] = header::systemMeter(run.systemmeter);
    vars["header_str"] = header::getHeader(run.starttime, run.sysargs);
    // Rendered in full before the file is touched: a failed render leaves any earlier file as it was.
    write_program_file(run.outputfile, reporting::Reporting().print_predictor(vars));
}

void measure_bias(DriverRun& run) {
    if (!run.group<options::BiasOptions>().biasmeter) return;
    {
        Spinner measuring("Measuring bias...", run.group<options::ReportOptions>().verbosity < 2);
        if (run.group<options::BuildOptions>().novalidation) send_program_as_stub(run);
        const core::Value reply =
            client::Meter::biasmeter(run.outputfile, std::nullopt, std::nullopt,
                                     json_wanted(run.group<options::ReportOptions>()));
        const std::string biasout = reply.is_str() ? reply.as_str() : core::py::str(reply);
        try {
            runreport::session("bias_meter", core::json::parse(biasout));
        } catch (const std::exception&) {
            runreport::error("error decoding bias meter " + biasout, std::current_exception());
        }
    }
    reporting::Reporting().print_bias_meter();
}

void package_executable(DriverRun& run) {
    if (run.group<options::ReportOptions>().language != "exe") return;
    Spinner creating("Creating binary executable...",
                     run.group<options::ReportOptions>().verbosity < 2);
    const std::string builddir = core::files::make_temp_dir("tmp");
    // Run in the current folder: the packager writes the executable and its spec file there.
    const int status =
        run.platform.run_packager(packager_arguments(run, builddir), std::filesystem::current_path().string());
    // A failed packaging keeps its work folder and spec file for a look at what went wrong.
    if (status != 0) {
        throw core::RuntimeError("the packager PyInstaller ended with status " + std::to_string(status));
    }
    remove_if_present(run.group<options::ReportOptions>().output + ".spec");
    std::filesystem::remove_all(builddir);
}

void clear_remote_folder(const DriverRun& run) {
    // The run's next start empties the folder anyway; a failure here takes nothing from the run.
    if (!run.group<options::ServiceOptions>().runlocalonly) client::Meter::wipe();
}

}  // namespace quvenor::frontend::driver
