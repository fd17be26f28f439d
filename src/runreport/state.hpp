// The message module's process-wide state, shared by its source files.
#pragma once

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "core/value.hpp"
#include "reporting/reporting.hpp"
#include "runreport/run_report.hpp"

namespace quvenor::runreport::detail {

struct State {
    std::shared_ptr<core::Value> report;
    reporting::Reporting engine;               // the module's report-engine object, bound to report
    std::vector<Message> messages;             // beside report["messages"], with their failures
    std::optional<std::string> json_output = "";  // the JSON target; "" and nullopt write nothing
};

// A new state holding the run report as it starts.
std::unique_ptr<State> fresh_state();
// The state in force, created on first use; its run report is the report engine's document.
State& state();
// Puts `next` in force, binding the report engine to its run report, and returns the state it
// replaces.
std::unique_ptr<State> replace_state(std::unique_ptr<State> next);

// The stream a JSON target names ("stdout" or "stderr" in any letter case), or nullptr for a file.
std::ostream* target_stream(const std::string& target);

}  // namespace quvenor::runreport::detail
