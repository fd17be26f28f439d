// The first predictor program of the run: the final one on the -novalidation road, else the
// validation stub that reads cleaned tables.
#include "frontend/args_build.hpp"
#include "frontend/driver/program_file.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/header.hpp"
#include "reporting/reporting.hpp"

namespace quvenor::frontend::driver {

void write_predictor_files(DriverRun& run) {
    const reporting::Reporting reporting;
    if (run.group<options::BuildOptions>().novalidation) {
        run.predictor_vars["add_cleanfile_flag"] = false;
        run.predictor_vars["header_str"] = header::getHeader(run.starttime, run.sysargs);
        write_program_file(run.outputfile, reporting.print_predictor(run.predictor_vars));
    } else {
        write_program_file(run.files.stubfile, reporting.print_predictor(run.predictor_vars));
    }
}

}  // namespace quvenor::frontend::driver
