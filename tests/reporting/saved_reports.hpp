// What the tests on saved run reports share: a working folder holding a copy of the fixture tree
// tests/fixtures/reporting/test (test/data/spectrometer-build.json and the run reports under
// test/data/target), the finder that walks such a tree, and Python walking it the same way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/value.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quvenor::reporting::testing {

// A temporary folder with a copy of the fixture tree, the current folder while the object lives;
// removed with everything in it afterwards.
class SavedReportsFolder {
public:
    SavedReportsFolder();
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    quvenor::testing::TempDir dir_;
    std::unique_ptr<quvenor::testing::InFolder> in_;
};

// How a file name is matched against the finder's filter.
enum class NameMatch { ending, exact };

// Every regular file under `base_dir` whose name ends with (or is) `filename_filter`, as
// `base_dir` + "/" + the path below it, walking depth first in the order the file system lists
// each folder; symbolic links count as what they point to. An entry that is neither a file nor a
// folder (a dangling link) gives the warning "Neither a file, nor a dir: <path>" on `logger`. A
// folder that cannot be listed is a filesystem_error.
std::vector<std::string> get_report_json_files(const std::string& base_dir, NameMatch match,
                                               core::log::Logger& logger,
                                               const std::string& filename_filter = "report.json");

// Python's os.listdir walk of `base_dir` (relative to the current folder) by the same rules, and
// its warnings: {"paths": [...], "warnings": [...]}.
core::Value python_report_walk(const std::string& base_dir, NameMatch match,
                               const std::string& filename_filter = "report.json");

// The index page of a render test as Python writes it from the sorted run reports under
// test/data/target of the current folder: the header line, one entry line per run report (a
// document whose "session" is true) with its report file of `suffix`, the closing line.
std::string python_index_page(const std::string& header_line, const std::string& suffix);

}  // namespace quvenor::reporting::testing
