#include "backend/meters/validation_runs.hpp"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "backend/meters/python_child.hpp"
#include "backend/meters/validation_shards.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/pytext.hpp"

namespace quvenor::meters {

namespace {

// The predictor's code as py_compile writes it, but into a folder that must still exist:
// py_compile makes any missing folder anew, and a compilation that outlives a killed run would
// then leave one in the place the next run has just cleared. Run as a script, a compiled file's
// header is read for its magic number alone.
constexpr const char* COMPILE = R"(import importlib.util
import marshal
import sys

with open(sys.argv[1], 'rb') as source:
    code = compile(source.read(), sys.argv[1], 'exec', dont_inherit=True)
with open(sys.argv[2], 'xb') as compiled:
    compiled.write(importlib.util.MAGIC_NUMBER + bytes(12) + marshal.dumps(code))
)";

// The last line of `text` that holds more than white space; empty when there is none.
std::string_view last_nonblank_line(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        std::string_view line = text.substr(start, end - start);
        if (!core::py::strip(line).empty()) return line;
        if (start == 0) break;
        end = start - 1;
    }
    return {};
}

}  // namespace

core::Value parse_validation_report(std::string_view output) {
    try {
        return core::json::parse(output);
    } catch (const core::ValueError&) {
        const std::string_view line = last_nonblank_line(output);
        if (line.empty() || line.size() == output.size()) throw;
        try {
            return core::json::parse(line);
        } catch (const core::ValueError&) {
        }
        throw;
    }
}

CompiledPredictor::CompiledPredictor(const std::string& predictor, const std::string& folder)
    : scratch_(absolute_path(core::files::make_temp_dir("quvenor-predictor-", folder))) {
    const core::interrupt::SigintBlocked blocked;  // Ctrl-C still ends the interruptible compilation
    program_ = std::async(std::launch::async, [source = absolute_path(predictor), compiled = scratch_ + "/" +
                                                   core::files::basename(absolute_path(predictor)) + "c", folder] {
                   try {
                       // What a failing compilation prints is not shown: the runs of the source print
                       // it. One that outlasts the time limit leaves the runs, each with a limit of its
                       // own, the source.
                       std::ostringstream discarded;
                       core::commands::JobIO quiet{discarded, discarded};
                       if (run_python({"-c", COMPILE, source, compiled}, folder, quiet).ok() &&
                           std::filesystem::exists(compiled))
                           return compiled;
                   } catch (const core::TimeoutError&) {
                   }
                   return source;
               }).share();
}

CompiledPredictor::~CompiledPredictor() {
    program_.wait();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
}

ValidationRun::ValidationRun(const CompiledPredictor& predictor, const std::string& table, const std::string& folder,
                             std::size_t shards)
    : predictor_(predictor), table_(absolute_path(table)), folder_(folder) {
    // The shards are made on a thread of their own, the tables of the runs side by side.
    const core::interrupt::SigintBlocked blocked;  // Ctrl-C still ends the interruptible runs
    started_ = std::async(std::launch::async, [this, shards] { return start(shards, predictor_.scratch()); });
}

ValidationRun::Runs ValidationRun::start(std::size_t shards, const std::string& scratch) {
    Runs runs;
    const std::vector<Shard> plan = plan_shards(table_, shards);
    if (plan.empty()) {
        runs.whole.emplace(arguments(table_), folder_);
        return runs;
    }
    // Each shard's run starts as soon as its shard is written.
    shard_folder_ = core::files::make_temp_dir("shards-", scratch);
    try {
        for (std::size_t k = 0; k < plan.size(); ++k) {
            const std::string shard = shard_folder_ + "/" + std::to_string(k) + ".csv";
            write_shard(table_, plan[k], shard);
            runs.shards.emplace_back(arguments(shard), folder_);
        }
    } catch (...) {
        runs.shards.clear();  // waits for the runs started
        remove_shards();
        throw;
    }
    return runs;
}

ValidationRun::~ValidationRun() {
    if (started_.valid()) {
        try {
            started_.get();  // its runs are waited for as they go
        } catch (...) {
        }
    }
    remove_shards();
}

std::vector<std::string> ValidationRun::arguments(const std::string& table) const {
    return {predictor_.program(), table, "-validate", "-headerless", "-cleanfile", "-json"};
}

void ValidationRun::remove_shards() {
    if (shard_folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(shard_folder_, ignored);
    shard_folder_.clear();
}

core::Value ValidationRun::report(core::commands::JobIO& io) {
    // The exit status is not examined: a report printed before a failing end is accepted.
    Runs runs = started_.get();
    if (runs.whole) return parse_validation_report(runs.whole->finish(io).out);
    std::vector<core::Value> reports;
    bool clean = true;
    for (PythonRun& run : runs.shards) {
        std::ostringstream discarded;
        core::commands::JobIO quiet{discarded, discarded};
        const core::process::Result result = run.finish(quiet);
        if (!clean) continue;
        clean = result.ok() && result.err.empty();
        if (!clean) continue;
        try {
            reports.push_back(parse_validation_report(result.out));
        } catch (const core::ValueError&) {
            clean = false;
        }
    }
    runs.shards.clear();
    remove_shards();
    if (clean) {
        if (std::optional<core::Value> merged = merged_report(reports)) return std::move(*merged);
    }
    // What the whole table's one run reports, its standard error included.
    PythonRun whole(arguments(table_), folder_);
    return parse_validation_report(whole.finish(io).out);
}

}  // namespace quvenor::meters
