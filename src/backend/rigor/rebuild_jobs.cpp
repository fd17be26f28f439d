/*
 * Builds the command lines that split a run's table and rebuild its model, and runs one such line
 * to its end. The split line has to run before the builder lines, which take the training and
 * validation paths it was given. The builder lines must run in the order returned, since a network
 * is grown before it is primed.
 */
#include "backend/rigor/rebuild_jobs.hpp"

#include <string_view>

#include "backend/jobs/job_runner.hpp"
#include "core/commands.hpp"
#include "core/stop.hpp"
#include "reporting/model_kinds.hpp"

QUVENOR_COMMAND_NAMES(SPLIT_TRAINVAL)

namespace quvenor::rigor {
namespace {

jobs::JobLine builder_line(const std::string& backend_dir, std::string_view command, const RunFiles& run) {
    jobs::JobLine line;
    line.literal(backend_dir + "/" + std::string(command)).quoted(run.model).quoted(run.train).quoted(run.val);
    return line;
}

}  // namespace

jobs::JobLine split_line(const std::string& backend_dir, const RunFiles& run, std::int64_t forcesplit) {
    jobs::JobLine line;
    line.literal(backend_dir + "/" + core::commands::names::SPLIT_TRAINVAL)
        .quoted(run.val)
        .literal("-inputfile")
        .quoted(run.table)
        .literal("-trainfile")
        .quoted(run.train)
        .literal("--cleanfile")
        .literal("-forcesplit")
        .literal(std::to_string(forcesplit));
    return line;
}

std::vector<jobs::JobLine> rebuild_lines(const reporting::ModelKind& kind, const RebuildOptions& options,
                                         const RunFiles& run) {
    std::vector<jobs::JobLine> lines;
    for (std::string_view command : kind.builders) lines.push_back(builder_line(options.backend_dir, command, run));
    if (!kind.network) return lines;
    // A network is grown, then primed; the class and balance options go to both lines.
    jobs::JobLine& grow = lines.at(0);
    // Both references point into the vector, so nothing may be appended to it from here on. A
    // network kind needs at least two builders, otherwise at() throws std::out_of_range.
    jobs::JobLine& prime = lines.at(1);
    // Class 0 can be favoured too, so only a negative value means that there is no class to pass
    // on.
    if (options.optimize_for_class >= 0) {
        grow.literal("-optimize_for_class").literal(std::to_string(options.optimize_for_class));
        prime.literal("-O").literal(std::to_string(options.optimize_for_class));
    }
    if (options.balance) {
        grow.literal("-balance");
        prime.literal("-balance_batches");
    }
    return lines;
}

void run_nested(const jobs::JobLine& line) {
    jobs::Popen(line).communicate_nested();
    // Comes after the job's end, so a stop keeps the caller from starting its next line.
    core::stop::check();
}

}  // namespace quvenor::rigor
