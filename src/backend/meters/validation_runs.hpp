// The system meter's predictor runs: the validation stub run by python3 on one cleaned table,
// its printed report read back as a document.
#pragma once

#include <string>
#include <string_view>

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
// reports.
class CompiledPredictor {
public:
    CompiledPredictor(const std::string& predictor, const std::string& folder);
    ~CompiledPredictor();
    CompiledPredictor(const CompiledPredictor&) = delete;
    CompiledPredictor& operator=(const CompiledPredictor&) = delete;

    // What the interpreter runs: the compiled copy, or the predictor itself (absolute paths).
    const std::string& program() const { return program_; }

private:
    std::string scratch_;
    std::string program_;
};

// `python3 <program> <table> -validate -headerless -cleanfile -json` in `folder`, started at
// once beside the caller's next steps (both paths made absolute first); report() waits for it and
// returns the parsed report.
class ValidationRun {
public:
    ValidationRun(const CompiledPredictor& predictor, const std::string& table, const std::string& folder);
    core::Value report(core::commands::JobIO& io);

private:
    PythonRun run_;
};

}  // namespace quvenor::meters
