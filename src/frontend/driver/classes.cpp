// Class checks and the class mapping: the cleaned table must hold two classes or more, classes
// of a single row need the user's consent, labels to drop must occur; then the mapping in use,
// the target's name and the cleaned table's size are recorded.
#include "frontend/driver/classes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/exit_status.hpp"
#include "core/pytext.hpp"
#include "frontend/args_report.hpp"
#include "frontend/args_table.hpp"
#include "frontend/ask.hpp"
#include "frontend/driver/steps.hpp"
#include "frontend/driver/stop.hpp"
#include "runreport/messages.hpp"
#include "runreport/session.hpp"

QUVENOR_EXIT_STATUSES(CLASSES_DECLINED, IGNORED_CLASSES_MISSING, TOO_FEW_CLASSES)

namespace quvenor::frontend::driver {
namespace {

core::Value text_list(const std::vector<std::string>& texts) {
    core::List items(texts.begin(), texts.end());
    return core::Value(std::move(items));
}

void check_two_classes(const DriverRun& run) {
    if (run.n_classes > 1) return;
    const std::string lead = "\nThere must be at least two classes in the data after removing classes. The data contained ";
    const auto removed = run.ignorelabels.size();
    if (removed == 1) stop(core::exit_status::TOO_FEW_CLASSES, lead + "2 classes and 1 class was removed.");
    stop(core::exit_status::TOO_FEW_CLASSES, lead + std::to_string(run.all_classes.size()) + " classes and " +
                                                 std::to_string(removed) + " classes were removed.");
}

void check_single_instances(const DriverRun& run) {
    std::size_t singles = 0;
    for (const auto& [label, count] : run.class_counts.as_dict()) {
        if (count == core::Value(1)) ++singles;
    }
    if (singles == 0) return;
    const std::string prompt = "\nYour data contains " + std::to_string(singles) + " classes with only one instance and " +
                               std::to_string(run.n_classes) +
                               " total classes. If this is not expected, the target column may have been "
                               "misspecified. Would you like to continue? (y/N)  ";
    const std::string reply = ask(prompt, run.group<options::ReportOptions>().yes,
                                  run.group<options::ReportOptions>().quiet);
    if (reply != "y" && reply != "Y" && reply != "yes") stop(core::exit_status::CLASSES_DECLINED, "Error: User abort.");
}

void check_labels_to_drop(const DriverRun& run) {
    std::vector<std::string> absent;
    for (const auto& label : run.ignorelabels) {
        if (std::find(run.all_classes.begin(), run.all_classes.end(), label) == run.all_classes.end()) {
            absent.push_back(label);
        }
    }
    if (absent.empty()) return;
    stop(core::exit_status::IGNORED_CLASSES_MISSING,
         "\nThere were classes specified for removal that were not found in the input data.\n"
         "Classes in the data: " +
             core::py::repr(text_list(run.all_classes)) + "\n" +
             "Classes to be removed: " + core::py::repr(text_list(run.ignorelabels)) + "\n" +
             "Classes to be removed not in the data: " + core::py::repr(text_list(absent)));
}

// Rows that hold values but no label form the class '', which the user may not expect.
void note_empty_labels(const DriverRun& run) {
    const core::Value* count = run.class_counts.as_dict().find(core::Value(""));
    if (count == nullptr) return;
    const std::int64_t rows = count->as_int();
    runreport::note("Note: " + std::to_string(rows) + (rows == 1 ? " row has" : " rows have") +
                    " an empty label, the class ''. To leave them out, use -ignoreclasses with an empty entry, "
                    "e.g. -ignoreclasses \",\".");
}

}  // namespace

void run_class_checks(DriverRun& run) {
    note_empty_labels(run);
    check_two_classes(run);
    check_single_instances(run);
    check_labels_to_drop(run);
    runreport::session("header", run.header);
    runreport::session("processed_header", text_list(run.processed_header));
    core::List origins(run.column_index_map.begin(), run.column_index_map.end());
    runreport::session("column_index_map", core::Value(std::move(origins)));
}

void refuse_manual_mapping(const DriverRun& run) {
    if (run.group<options::TableOptions>().classmapping != "{}" && run.remapping.size() > 0) {
        throw core::ValueError("Manual class mapping must be onto contiguous integers from 0 to n.");
    }
}

void check_classes(DriverRun& run) {
    // The cleaner numbers every label of a kept row and a table without kept rows has stopped at
    // the class checks, so `remapping` is the mapping in use: a -cm mapping was refused above.
    run.classmap = core::py::repr(run.remapping);
    runreport::session("class_mapping", run.remapping);
    runreport::session("target", run.group<options::TableOptions>().target.empty()
                                     ? core::Value(run.processed_header.back())
                                     : core::Value(run.group<options::TableOptions>().target));
    struct stat info {};
    if (::stat(run.inputfile.c_str(), &info) != 0) core::OSError::raise(errno, run.inputfile);
    runreport::session("filesize_in_mb", core::py::format(static_cast<double>(info.st_size) / 1048576.0, ".4f"));
}

}  // namespace quvenor::frontend::driver
