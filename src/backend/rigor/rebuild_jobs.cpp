#include "backend/rigor/rebuild_jobs.hpp"

#include "backend/jobs/job_runner.hpp"
#include "core/stop.hpp"

namespace quvenor::rigor {
namespace {

jobs::JobLine builder_line(const std::string& backend_dir, const char* command, const RunFiles& run) {
    jobs::JobLine line;
    line.literal(backend_dir + "/" + command).quoted(run.model).quoted(run.train).quoted(run.val);
    return line;
}

}  // namespace

jobs::JobLine split_line(const std::string& backend_dir, const RunFiles& run, std::int64_t forcesplit) {
    jobs::JobLine line;
    line.literal(backend_dir + "/split_trainval")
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

std::vector<jobs::JobLine> rebuild_lines(Kind kind, const RebuildOptions& options, const RunFiles& run) {
    switch (kind) {
        case Kind::DT:
            return {builder_line(options.backend_dir, "buildMEClassifier", run)};
        case Kind::RF:
            return {builder_line(options.backend_dir, "measured_xgboost", run)};
        case Kind::NN:
            break;
    }
    // A network is grown, then primed; the class and balance options go to both lines.
    jobs::JobLine grow = builder_line(options.backend_dir, "autosizing_thermal_NN", run);
    jobs::JobLine prime = builder_line(options.backend_dir, "train_pytorch_sigmoid", run);
    if (options.optimize_for_class >= 0) {
        grow.literal("-optimize_for_class").literal(std::to_string(options.optimize_for_class));
        prime.literal("-O").literal(std::to_string(options.optimize_for_class));
    }
    if (options.balance) {
        grow.literal("-balance");
        prime.literal("-balance_batches");
    }
    return {grow, prime};
}

void run_nested(const jobs::JobLine& line) {
    jobs::Popen(line).communicate_nested();
    core::stop::check();
}

}  // namespace quvenor::rigor
