// The data meter command `capacity`: measures a cleaned table's capacity progression, stores the
// DataMeterReport in the model state beside the table and prints it as JSON or as text.
#pragma once

#include <string>
#include <vector>

#include "backend/capacity/progression.hpp"
#include "core/commands.hpp"

namespace quvenor::capacity {

// `capacity [-inputfile PATH] [-json]`. The table is read from standard input when -inputfile
// is absent or empty; the state file is model.okt in the table's folder (./model.okt for
// standard input). Failures other than the loader's stops leave as exceptions.
int run(const std::vector<std::string>& args, core::commands::JobIO& io);

// Loads the table (standard input for an empty path) and measures its progression. Ends the
// command with status 0 (ExitRequest) after "Not enough instances!" or "Not enough input
// dimensions!" on io.err, or after the single-class text on io.out; labels that are not
// contiguous are a ValueError. With `later`, the whole table's network is left running there.
std::vector<ProgressionEntry> multicapacityreq_file(const std::string& path, core::commands::JobIO& io,
                                                   LaterNetwork* later = nullptr);

}  // namespace quvenor::capacity
