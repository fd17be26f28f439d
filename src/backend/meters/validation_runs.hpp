// The system meter's predictor runs: the validation stub run by python3 on one cleaned table,
// its printed report read back as a document.
#pragma once

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/meters/python_child.hpp"
#include "core/commands.hpp"
#include "core/value.hpp"

namespace quvenor::meters {

// The report a predictor printed. The whole output is one JSON document; when it is not, its
// last non-blank line is (the predictor puts the SciPy note before its report on a machine
// without SciPy). Anything else is the ValueError of the whole output, as json.loads gives it.
core::Value parse_validation_report(std::string_view output);

// The predictor byte-compiled once in `folder`, for the runs that follow to share: a program of
// many trees takes its interpreter seconds to compile. The copy lies in a private folder inside
// `folder` that goes with the object (and, should the process be killed, with a run's private
// folder), and its code names the predictor as its file, so tracebacks read as the predictor's
// own. A predictor that does not compile is run as it stands, so that each run reports what it
// reports. The compilation runs on a thread of its own from the making of the object, beside the
// runs' preparation; program() waits for it.
class CompiledPredictor {
public:
    CompiledPredictor(const std::string& predictor, const std::string& folder);
    ~CompiledPredictor();
    CompiledPredictor(const CompiledPredictor&) = delete;
    CompiledPredictor& operator=(const CompiledPredictor&) = delete;

    // What the interpreter runs: the compiled copy, or the predictor itself (absolute paths).
    // Raises what the compilation raised (an interpreter that cannot be started, an interrupt).
    const std::string& program() const { return program_.get(); }
    // The private folder, where the runs keep their scratch files.
    const std::string& scratch() const { return scratch_; }

private:
    std::string scratch_;
    std::shared_future<std::string> program_;
};

// `python3 <program> <table> -validate -headerless -cleanfile -json` in `folder`, started at
// once beside the caller's next steps (both paths made absolute first); report() waits for it and
// returns the parsed report. With `shards` above 1, a table of enough rows is cut into at most that
// many shards in the predictor's scratch folder, each run on its own side by side, and report()
// puts their reports together (validation_shards.hpp); where they cannot give the report of one
// run exactly (a shard's run fails or writes on its standard error, its report differs in form,
// the shards hold differing classes), the whole table is run once, as without shards.
class ValidationRun {
public:
    ValidationRun(const CompiledPredictor& predictor, const std::string& table, const std::string& folder,
                  std::size_t shards = 1);
    ~ValidationRun();
    ValidationRun(const ValidationRun&) = delete;
    ValidationRun& operator=(const ValidationRun&) = delete;

    core::Value report(core::commands::JobIO& io);

private:
    // The run on the whole table, or the runs on its shards.
    struct Runs {
        std::optional<PythonRun> whole;
        std::vector<PythonRun> shards;
    };
    Runs start(std::size_t shards, const std::string& scratch);
    std::vector<std::string> arguments(const std::string& table) const;
    void remove_shards();

    const CompiledPredictor& predictor_;
    std::string table_, folder_;
    std::string shard_folder_;  // empty: no shards
    std::future<Runs> started_;
};

}  // namespace quvenor::meters
