// The nested jobs of a rigorous build: one run's split and the rebuild of its model with the
// builder of the model's kind. Each job line starts through the job runner, which runs the command
// named by the last path component of the line's first word; the rebuild waits for its end and
// looks at nothing the job did. The lines are returned for logs and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/jobs/job_line.hpp"
#include "reporting/model_kinds.hpp"

namespace quvenor::rigor {

struct RebuildOptions {
    std::string backend_dir;                // folder part of every command word
    std::int64_t optimize_for_class = -1;  // a class to favour (networks only); -1: none
    bool balance = false;                   // balanced growth and mini-batches (networks only)
};

// One run's files, full paths.
struct RunFiles {
    std::string table;     // run<i>.csv
    std::string model;     // run<i>.pt
    std::string train;     // run<i>_train.csv
    std::string val;       // run<i>_val.csv
    std::string state;     // run<i>.okt, named for the run but written by nothing
};

// <backend_dir>/split_trainval "<val>" -inputfile "<table>" -trainfile "<train>" --cleanfile
// -forcesplit <forcesplit>
jobs::JobLine split_line(const std::string& backend_dir, const RunFiles& run, std::int64_t forcesplit);
// The builder lines of a kind, its builders in the order they run, each with the model, training
// and validation paths; only network lines carry the class and balance options (the grower's and
// the primer's spellings of them).
std::vector<jobs::JobLine> rebuild_lines(const reporting::ModelKind& kind, const RebuildOptions& options,
                                         const RunFiles& run);

// Runs a job line as a nested job to its end, dropping what it printed; a stop requested meanwhile
// (which the nested job shares) then raises core::Interrupted. A line whose command is not in the
// table is the job runner's ModuleNotFoundError.
void run_nested(const jobs::JobLine& line);

}  // namespace quvenor::rigor
