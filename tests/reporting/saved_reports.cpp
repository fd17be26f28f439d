/*
 * Sets up a disposable copy of the report fixtures and lists report files in two independent ways,
 * so that tests can compare them. The C++ side recurses through directory entries and collects
 * paths into one shared vector; the Python side runs an oracle script with its arguments as
 * sys.argv and hands back what it prints, parsed as JSON for the walk and as plain text for the
 * index page. Relative paths on both sides depend on the current folder.
 */
#include "saved_reports.hpp"

#include <filesystem>

#include "core/json.hpp"
#include "core/pytext.hpp"
#include "support/paths.hpp"
#include "support/python_oracle.hpp"

namespace quvenor::reporting::testing {

namespace fs = std::filesystem;

SavedReportsFolder::SavedReportsFolder() {
    // Copies before entering the new folder, so a relative fixture path still resolves. On
    // destruction in_ goes before dir_, which leaves the folder before it is removed.
    fs::copy(fs::path(quvenor::testing::fixtures_dir()) / "reporting" / "test",
             dir_.path() / "test", fs::copy_options::recursive);
    in_ = std::make_unique<quvenor::testing::InFolder>(dir_.path());
}

namespace {

void walk(const std::string& base_dir, NameMatch match, core::log::Logger& logger,
          const std::string& filter, std::vector<std::string>& found) {
    for (const fs::directory_entry& entry : fs::directory_iterator(base_dir)) {
        const std::string name = entry.path().filename().string();
        const std::string path = base_dir + "/" + name;
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);  // follows symbolic links
        if (fs::is_regular_file(status)) {
            // The size test keeps the subtraction from wrapping on names shorter than the filter.
            // With "report.json" (11), "old_report.json" (15) is compared from position 4 and
            // matches.
            const bool taken = match == NameMatch::exact
                                   ? name == filter
                                   : name.size() >= filter.size() &&
                                         name.compare(name.size() - filter.size(), filter.size(), filter) == 0;
            if (taken) found.push_back(path);
        } else if (fs::is_directory(status)) {
            walk(path, match, logger, filter, found);
        } else {
            logger.warning("Neither a file, nor a dir: " + path);
        }
    }
}

std::string oracle(const std::vector<std::string>& args) {
    std::string argv = "['saved_reports_oracle.py'";
    // Each argument becomes a Python string literal, so quotes and backslashes in paths survive
    // being pasted into the program text.
    for (const std::string& arg : args) argv += ", " + core::py::repr_str(arg);
    return quvenor::testing::python("import runpy, sys\nsys.argv = " + argv + "]\nrunpy.run_path(" +
                                    core::py::repr_str(quvenor::testing::source_dir() +
                                                       "/tests/reporting/saved_reports_oracle.py") +
                                    ", run_name='__main__')\n");
}

}  // namespace

std::vector<std::string> get_report_json_files(const std::string& base_dir, NameMatch match,
                                               core::log::Logger& logger, const std::string& filename_filter) {
    std::vector<std::string> found;
    walk(base_dir, match, logger, filename_filter, found);
    return found;
}

core::Value python_report_walk(const std::string& base_dir, NameMatch match, const std::string& filename_filter) {
    return core::json::parse(
        oracle({"walk", base_dir, match == NameMatch::exact ? "exact" : "ending", filename_filter}));
}

std::string python_index_page(const std::string& header_line, const std::string& suffix) {
    return oracle({"index", header_line, suffix});
}

}  // namespace quvenor::reporting::testing
