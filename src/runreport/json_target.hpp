// Where the run report goes as JSON when the run ends, and the verbosity of the console sections.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/kept_files.hpp"

namespace quvenor::runreport {

using core::files::KeptFile;

// Sets the JSON target, testing a file target at once. The target, taken in order:
// - nullopt: no report;
// - "": critical 59 and ExitRequest(59), target left "";
// - "stdout" or "stderr" in any letter case: that stream, the text kept as given;
// - an existing regular file (links followed) without `overwrite_ok`: critical 60 and
//   ExitRequest(60), the file untouched, target nullopt;
// - a file that is one of `kept` (core::files::kept_file_at): critical 63 naming the clash and
//   ExitRequest(63), nothing written, target nullopt;
// - otherwise a file, created or emptied and left holding "pending\n". Failing that, with the OS
//   failure attached: critical 61 (EACCES, EPERM), 62 (a folder) or 63 (anything else) and the
//   ExitRequest of that status, target nullopt.
void set_json_out(const std::optional<std::string>& json_filename, bool overwrite_ok = false,
                  const std::vector<KeptFile>& kept = {});
// The JSON target; nullopt or "" when no report is written.
const std::optional<std::string>& json_output();
// The file the JSON report goes to; nullopt when it goes to a stream or nowhere.
std::optional<std::string> json_file();

// Passes the level unchanged to the report engine's verbosity (Reporting::set_verbosity_level); at 0
// and below no console section is printed, the messages section included.
void set_how_verbose(int verbose_level);

}  // namespace quvenor::runreport
