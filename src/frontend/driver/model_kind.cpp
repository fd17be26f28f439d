// The clean-only stop, the -nc class count, the cloud files, the class to favour, the model kind
// and the columns the attribute ranking must keep.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "client/meter.hpp"
#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/args_build.hpp"
#include "frontend/args_service.hpp"
#include "frontend/args_table.hpp"
#include "frontend/clean_report.hpp"
#include "frontend/dash_o.hpp"
#include "frontend/driver/file_removal.hpp"
#include "frontend/driver/option_lists.hpp"
#include "frontend/driver/steps.hpp"
#include "reporting/reporting.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(CLASS_COUNT_DIFFERS, SUCCESS)

namespace quvenor::frontend::driver {
namespace {

// -cleanonly: the state file, the clean report and the (still empty) data meter section; the
// cleaned table stays under its run name.
[[noreturn]] void stop_clean_only(const DriverRun& run) {
    const CleanReport clean =
        get_clean_report(run.group<options::TableOptions>(), run.classmap, run.remapping,
                         run.ignorelabels, run.igncol, run.n_classes, run.n_attrs);
    runreport::session("clean_report", clean.report);
    runreport::note("Clean only output: clean.csv, clean.state");
    runreport::report("READY.", 1);
    reporting::Reporting().print_data_meter();
    throw core::ExitRequest{core::exit_status::SUCCESS};
}

[[noreturn]] void stop_class_count(const DriverRun& run) {
    runreport::critical(core::exit_status::CLASS_COUNT_DIFFERS,
                        "Error: Found " + std::to_string(run.n_classes) +
                            " classes in input. Parameter --nclasses enforces " +
                            std::to_string(run.group<options::BuildOptions>().nclasses) + ".");
    remove_if_present(run.files.cleanfile);
    reporting::Reporting().print_data_meter();
    throw core::ExitRequest{core::exit_status::CLASS_COUNT_DIFFERS};
}

// The cleaned table's positions of the -usecolumns columns, in the option's order: the attribute
// columns the ranking must keep. An item that is none of them is left out and the run goes on with
// the others, as it does without -rank: a name that is no column of the input was recorded (status
// 58) when the columns were chosen, the target is the class column, which the ranking keeps anyway,
// and a column that -ignorecolumns leaves out of the cleaned table is named in a warning.
std::vector<std::int64_t> columns_to_keep(const DriverRun& run) {
    std::vector<std::string> names;
    for (const auto& entry : run.csv_header.as_list()) names.push_back(core::py::str(entry));
    const auto n = static_cast<std::int64_t>(names.size());
    // Each cleaned column's input column, the target's last.
    const std::vector<std::int64_t>& cleaned = run.column_index_map;
    std::vector<std::int64_t> positions;
    for (const auto& item : option_list(run.group<options::TableOptions>().importantcolumns)) {
        std::int64_t column = 0;
        if (run.group<options::TableOptions>().headerless) {
            column = core::py::parse_int(item);
            if (column < 0 || column >= n) continue;
        } else {
            const auto found = std::find(names.begin(), names.end(), item);
            if (found == names.end()) continue;
            column = found - names.begin();
        }
        if (!cleaned.empty() && column == cleaned.back()) continue;
        const auto at = std::find(cleaned.begin(), cleaned.end(), column);
        if (at == cleaned.end()) {
            runreport::warning("Warning: Feature " + item +
                               " is left out with -ignorecolumns, so the attribute ranking cannot keep it.");
            continue;
        }
        positions.push_back(at - cleaned.begin());
    }
    return positions;
}

}  // namespace

std::string model_kind_name(const DriverRun& run) {
    return run.group<options::BuildOptions>().forcemodel &&
                   !run.group<options::BuildOptions>().forcemodel->empty()
               ? *run.group<options::BuildOptions>().forcemodel
               : std::string(run.DEFAULTMODEL->name);
}

void settle_model_kind(DriverRun& run) {
    if (run.group<options::BuildOptions>().cleanonly) stop_clean_only(run);
    if (run.group<options::BuildOptions>().nclasses > 0 &&
        run.n_classes != run.group<options::BuildOptions>().nclasses)
        stop_class_count(run);
    // In cloud mode the user's cloud files are wiped; then the class to favour from -O.
    if (!run.group<options::ServiceOptions>().runlocalonly) client::Meter::wipe();
    parse_dash_O(run.group<options::TableOptions>(), run.group<options::BuildOptions>(),
                 run.remapping);
    run.algorithm = model_kind_name(run);
    runreport::session("algorithm", run.algorithm);
    // With -rank, the cleaned table's positions of the -usecolumns columns the ranking keeps.
    run.col_idxs_to_keep.clear();
    if (!run.group<options::TableOptions>().importantcolumns.empty() &&
        run.group<options::TableOptions>().attributerank >= 0)
        run.col_idxs_to_keep = columns_to_keep(run);
    run.numseeds = 1;
}

}  // namespace quvenor::frontend::driver
